#pragma once

#include <string>
#include <string_view>

namespace zavrin {

// Appends `text` with backslash, tab, line breaks and zero bytes written as \\, \t, \n, \r and
// \0, so that any 8-bit text fits on one line of a line-based file and reads back the same.
void appendEscaped(std::string& out, std::string_view text);

} // namespace zavrin
