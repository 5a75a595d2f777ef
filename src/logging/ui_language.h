#pragma once

#include <cstdint>

namespace zavrin {

// 0 English, 1 German, stored as a signed 32-bit value. Texts pick English for 0 and German
// otherwise.
using UiLanguage = int32_t;
inline constexpr UiLanguage languageEnglish = 0;
inline constexpr UiLanguage languageGerman = 1;

inline constexpr bool isGerman(UiLanguage language) {
    return language != languageEnglish;
}

// For the few texts that are German for 1 only and English for every other value.
inline constexpr UiLanguage germanOnlyForOne(UiLanguage language) {
    return language == languageGerman ? languageGerman : languageEnglish;
}

// One text of the program in both languages. Every window, message and file text stands in a
// table of these, one table per window or text place.
struct TextPair {
    const char* english;
    const char* german;
};

// The text of the language in effect.
inline constexpr const char* textOf(const TextPair& pair, UiLanguage language) {
    return isGerman(language) ? pair.german : pair.english;
}

} // namespace zavrin
