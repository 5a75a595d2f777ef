#pragma once

#include <string_view>

namespace zavrin {

// True when the text is empty or only spaces and tabs.
bool isBlank(std::string_view text);

} // namespace zavrin
