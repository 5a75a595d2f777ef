#include "info/info_texts.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zavrin::info {
namespace {

std::vector<std::string> splitAt(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos;
         start = at + separator.size())
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

TEST(InfoTexts, AgreementIsTwentyPiecesEachFramedByLineBreaks) {
    for (UiLanguage language : {languageEnglish, languageGerman}) {
        SCOPED_TRACE(language);
        const std::string text = agreementText(language);
        std::string expected;
        for (int i = 0; i < agreementPieceCount; ++i)
            expected += std::string("\r\n") + agreementPiece(i, language) + "\r\n";
        EXPECT_EQ(text, expected);
        EXPECT_EQ(text.substr(0, 2), "\r\n");
        // No piece is empty, and no bare line feed sneaks in.
        for (int i = 0; i < agreementPieceCount; ++i)
            EXPECT_NE(std::string(agreementPiece(i, language)), "");
        for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
            ASSERT_EQ(text[at - 1], '\r');
    }
    EXPECT_EQ(std::string(agreementPiece(0, languageEnglish)),
              "------> HALVERNSTACK ZAVRIN END USER AGREEMENT BEGINS HERE:");
    EXPECT_EQ(std::string(agreementPiece(19, languageGerman)),
              "<------ HALVERNSTACK ZAVRIN ENDBENUTZER-VEREINBARUNG BEENDET HIER.");
    EXPECT_EQ(std::string(agreementPiece(2, languageGerman)), "I. DEFINITIONEN VON BEZEICHNUNGEN:");
    EXPECT_EQ(std::string(agreementPiece(15, languageEnglish)), "V. AGREEMENT INFORMATION:");
}

TEST(InfoTexts, HelpTopicsHaveTheirParagraphsQuestionFirst) {
    struct Case {
        int topic;
        size_t paragraphs;
    };
    for (const Case c : {Case{0, 5}, Case{1, 15}})
        for (UiLanguage language : {languageEnglish, languageGerman}) {
            SCOPED_TRACE(c.topic);
            const auto parts = splitAt(helpTopicText(c.topic, language), "\r\n\r\n");
            EXPECT_EQ(parts.size(), c.paragraphs);
            EXPECT_EQ(parts.front(), helpTopicQuestion(c.topic, language));
        }
    EXPECT_EQ(std::string(helpTopicQuestion(0, languageEnglish)),
              "When I press \"Start\", I get \"Error starting\", what is wrong?");
    EXPECT_EQ(splitAt(helpTopicText(1, languageGerman), "\r\n\r\n")[1],
              "Schritte, zum dieses zu vollenden:");
    EXPECT_EQ(helpTopicText(2, languageEnglish), "");
    EXPECT_EQ(helpTopicText(-1, languageEnglish), "");
}

} // namespace
} // namespace zavrin::info
