#pragma once

#include <cstddef>
#include <string_view>

namespace zavrin {

// The length of the UTF-8 sequence at `text[at]` (1 to 4) with its character in `code`, or 0
// where no well-formed one starts there: a stray continuation byte, a cut sequence, an overlong
// form, a surrogate or a value above U+10FFFF.
size_t utf8SequenceAt(std::string_view text, size_t at, char32_t& code);

// Whether the whole text is well-formed UTF-8.
bool isUtf8Text(std::string_view text);

} // namespace zavrin
