#include "engine/blank_text.h"

namespace zavrin {

bool isBlank(std::string_view text) {
    for (char c : text)
        if (c != ' ' && c != '\t')
            return false;
    return true;
}

} // namespace zavrin
