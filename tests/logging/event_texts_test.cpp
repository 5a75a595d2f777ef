#include "logging/log_event.h"
#include "logging/logging_settings.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

// Characters, not bytes: the German texts hold umlauts in UTF-8.
size_t characterCount(const std::string& text) {
    size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xc0) != 0x80)
            ++count;
    return count;
}

TEST(EventTexts, EndedIsPaddedToTheLengthOfAccepted) {
    for (UiLanguage language : {languageEnglish, languageGerman}) {
        const std::string accepted = eventText(SessionEvent::Accepted, language);
        const std::string ended = eventText(SessionEvent::Ended, language);
        EXPECT_EQ(characterCount(ended), characterCount(accepted)) << ended;
        EXPECT_EQ(ended.back(), ' ');
    }
    EXPECT_STREQ(eventText(SessionEvent::Ended, languageEnglish), "Session ended   ");
    EXPECT_STREQ(eventText(SessionEvent::Ended, languageGerman), "Lernabschnitt beendete  ");
}

TEST(EventTexts, EveryEventHasDistinctTextsInBothLanguages) {
    const std::vector<SessionEvent> events = {
        SessionEvent::Accepted,        SessionEvent::Ended,
        SessionEvent::BadIp,           SessionEvent::TooManyThreads,
        SessionEvent::TooManySessions, SessionEvent::AllocationFault,
        SessionEvent::UnableToResolve, SessionEvent::UnableToCreateSocket,
        SessionEvent::UnableToConnect,
    };
    for (UiLanguage language : {languageEnglish, languageGerman}) {
        std::vector<std::string> seen;
        for (SessionEvent event : events) {
            const std::string text = eventText(event, language);
            EXPECT_FALSE(text.empty());
            for (const std::string& other : seen)
                EXPECT_NE(text, other);
            seen.push_back(text);
        }
    }
    EXPECT_STREQ(eventText(SessionEvent::TooManySessions, languageGerman),
                 "Session zurückgewiesen - zu viele Lernabschnitte");
    EXPECT_STREQ(eventText(SessionEvent::UnableToConnect, languageEnglish),
                 "Session rejected - unable to establish remote host connection");
}

TEST(LoggingSettings, DefaultsAndLockedCopies) {
    LoggingSettings settings;
    EXPECT_FALSE(settings.enabled.load());
    EXPECT_TRUE(settings.logFilePath.empty());
    EXPECT_EQ(settings.dateTimeFormat, "%Y.%MY.%D - %H24:%MN:%S.%MS");
    EXPECT_EQ(settings.flushIntervalSeconds, 10u);
    EXPECT_FALSE(settings.skipBlocked.load());

    settings.entryFormat = defaultEntryFormat(languageGerman);
    settings.logFilePath = "/tmp/x.log";
    const LogFormats formats = copyFormats(settings);
    EXPECT_EQ(formats.entryFormat, defaultEntryFormat(languageGerman));
    EXPECT_EQ(formats.dateTimeFormat, settings.dateTimeFormat);
    EXPECT_EQ(copyLogFilePath(settings), "/tmp/x.log");
}

} // namespace
} // namespace zavrin
