#include "info/info_texts.h"

#include <iterator>

namespace zavrin::info {

namespace {

std::string joinParagraphs(const TextPair* paragraphs, size_t count, UiLanguage language) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0)
            text += "\r\n\r\n";
        text += textOf(paragraphs[i], language);
    }
    return text;
}

} // namespace

std::string helpTopicText(int topic, UiLanguage language) {
    switch (topic) {
    case 0:
        return joinParagraphs(helpText::topic1, std::size(helpText::topic1), language);
    case 1:
        return joinParagraphs(helpText::topic2, std::size(helpText::topic2), language);
    default:
        return {};
    }
}

const char* helpTopicQuestion(int topic, UiLanguage language) {
    if (topic == 0)
        return textOf(helpText::topic1[0], language);
    if (topic == 1)
        return textOf(helpText::topic2[0], language);
    return "";
}

const char* agreementPiece(int index, UiLanguage language) {
    if (index < 0 || index >= agreementPieceCount)
        return "";
    return textOf(agreementWindowText::pieces[static_cast<size_t>(index)], language);
}

std::string agreementText(UiLanguage language) {
    std::string text;
    for (const TextPair& piece : agreementWindowText::pieces) {
        text += "\r\n";
        text += textOf(piece, language);
        text += "\r\n";
    }
    return text;
}

} // namespace zavrin::info
