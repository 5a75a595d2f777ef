#include "platform/utf8_text.h"

namespace zavrin {

size_t utf8SequenceAt(std::string_view text, size_t at, char32_t& code) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    const size_t length = lead > 0xF4    ? 0
                          : lead >= 0xF0 ? 4
                          : lead >= 0xE0 ? 3
                          : lead >= 0xC0 ? 2
                                         : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    char32_t value = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (next & 0x3F);
    }
    const char32_t shortest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (value < shortest || value >= 0x110000 || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    code = value;
    return length;
}

bool isUtf8Text(std::string_view text) {
    char32_t code = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t length = utf8SequenceAt(text, at, code);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

} // namespace zavrin
