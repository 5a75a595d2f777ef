#pragma once

#include <cstdint>

namespace zavrin {

// 0 English, 1 German, stored as a signed 32-bit value. Texts pick English for 0 and German
// otherwise.
using UiLanguage = int32_t;
inline constexpr UiLanguage languageEnglish = 0;
inline constexpr UiLanguage languageGerman = 1;

inline bool isGerman(UiLanguage language) {
    return language != languageEnglish;
}

// Picks the text of the language in effect.
inline const char* pick(UiLanguage language, const char* english, const char* german) {
    return isGerman(language) ? german : english;
}

} // namespace zavrin
