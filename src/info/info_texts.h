#pragma once

#include "logging/ui_language.h"

#include <string>

// The long texts of the information windows, in both languages. Line breaks are CR LF.
namespace zavrin::info {

// The About window's story of the program's origin.
const char* aboutStory(UiLanguage language);

// Help topic 0 or 1: paragraphs joined by an empty line, the question first. Any other topic
// gives an empty text.
std::string helpTopicText(int topic, UiLanguage language);
// The question of a topic, as its button shows it.
const char* helpTopicQuestion(int topic, UiLanguage language);

// The end user agreement: twenty pieces, each with a CR LF before and after.
std::string agreementText(UiLanguage language);
inline constexpr int agreementPieceCount = 20;
const char* agreementPiece(int index, UiLanguage language);

} // namespace zavrin::info
