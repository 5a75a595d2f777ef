#include "platform/system_version.h"

namespace zavrin {

std::optional<SystemVersion> systemVersion() {
    return SystemVersion{platformWin32Nt, 10, 0};
}

} // namespace zavrin
