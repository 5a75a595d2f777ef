#include "app/process_flags.h"

namespace zavrin {

ProcessFlags& processFlags() {
    static ProcessFlags flags;
    return flags;
}

} // namespace zavrin
