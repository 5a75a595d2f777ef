#include "logging/log_event.h"
#include "logging/log_formatter.h"
#include "logging/logging_settings.h"
#include "platform/socket_address.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

LocalTime at(unsigned hour, unsigned minute, unsigned second = 0, unsigned millisecond = 0) {
    return LocalTime{2024, 3, 5, hour, minute, second, millisecond};
}

LogEvent acceptedEvent(UiLanguage language = languageEnglish) {
    LogEvent event;
    event.eventText = eventText(SessionEvent::Accepted, language);
    event.localAddress = ipv4(0, 0, 0, 0);
    event.localPort = 8080;
    event.remoteHostText = "backend.example";
    event.remotePort = 80;
    event.connectorAddress = ipv4(192, 168, 1, 20);
    event.connectorPort = 51234;
    event.protocolText = "TCP";
    return event;
}

TEST(FormatDateTime, DefaultFormatGivesDateAndTimeWithLeadingZeros) {
    EXPECT_EQ(formatDateTime(defaultDateTimeFormat, at(9, 4, 5, 7)), "2024.03.05 - 09:04:05.007");
}

TEST(FormatDateTime, TwelveHourClock) {
    struct Case {
        unsigned hour, minute;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {12, 30, "12:30 PM"}, {0, 30, "12:30 AM"}, {13, 5, "01:05 PM"},
        {11, 59, "11:59 AM"}, {23, 0, "11:00 PM"}, {1, 0, "01:00 AM"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatDateTime("%H12:%MN %AP", at(c.hour, c.minute)), c.expected)
            << "hour " << c.hour;
}

TEST(FormatDateTime, EveryTokenAndDoubledPercent) {
    struct Case {
        const char* format;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"%Y", "2024"},
        {"%MY/%D", "03/05"},
        {"%H24h%MNm%Ss%MSms", "21h07m09s045ms"},
        {"100%%", "100%"},
        {"%%Y", "%Y"},
        {"%%%Y", "%2024"},
        {"%y %md %h24 %ms", "%y %md %h24 %ms"},
        {"%Y%Y", "20242024"},
        {"no tokens", "no tokens"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatDateTime(c.format, LocalTime{2024, 3, 5, 21, 7, 9, 45}), c.expected)
            << c.format;
}

TEST(FormatEntry, DefaultEnglishFormatPadsAddressesAndPorts) {
    const std::string line = formatEntry(defaultEntryFormat(languageEnglish), defaultDateTimeFormat,
                                         acceptedEvent(), at(9, 4, 5, 7));
    EXPECT_EQ(line, "[Session accepted], Local IP:         0.0.0.0, Local port:  8080, Protocol: "
                    "TCP, Connector's IP:    192.168.1.20, Connector's port: 51234, Time: "
                    "[2024.03.05 - 09:04:05.007]");
}

TEST(FormatEntry, DefaultGermanFormatWithGermanEventText) {
    LogEvent event = acceptedEvent(languageGerman);
    event.eventText = eventText(SessionEvent::Ended, languageGerman);
    const std::string line = formatEntry(defaultEntryFormat(languageGerman), defaultDateTimeFormat,
                                         event, at(9, 4, 5, 7));
    EXPECT_EQ(line, "[Lernabschnitt beendete  ], Lokales IP:         0.0.0.0, lokales Port:  8080, "
                    "Protokoll: TCP, IP Des Steckers:    192.168.1.20, Port des Steckers: 51234, "
                    "Zeit: [2024.03.05 - 09:04:05.007]");
}

TEST(FormatEntry, TokenTable) {
    struct Case {
        const char* format;
        const char* expected;
    };
    const std::vector<Case> cases = {
        // Every field in the padded form.
        {"%LIP|%LPort|%RHost|%RPort|%CIP|%CPort|%P",
         "        0.0.0.0| 8080|backend.example|   80|   192.168.1.20|51234|TCP"},
        // %G anywhere selects the unpadded form and disappears.
        {"%G%LIP|%LPort|%RPort|%CIP|%CPort", "0.0.0.0|8080|80|192.168.1.20|51234"},
        {"%LIP|%LPort%G|%CIP", "0.0.0.0|8080|192.168.1.20"},
        {"%LIP %CPort %G%G", "0.0.0.0 51234 "},
        // A doubled percent sign is a literal one and never starts a token.
        {"%%E", "%E"},
        {"%%G %LPort", "%G  8080"},
        {"100%% %P", "100% TCP"},
        {"%%%E", "%Session accepted"},
        // Tokens are case-sensitive.
        {"%dat %e %lip %p %g", "%dat %e %lip %p %g"},
        // Without %G, %Z is not a token.
        {"%E%Z", "Session accepted%Z"},
        // Every occurrence is replaced.
        {"%P/%P", "TCP/TCP"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatEntry(c.format, defaultDateTimeFormat, acceptedEvent(), at(9, 4, 5, 7)),
                  c.expected)
            << c.format;
}

TEST(FormatEntry, UnpaddedFormTrimsEventTextUnlessZ) {
    struct Case {
        const char* format;
        const char* eventText;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"[%E]%G", "Session ended   ", "[Session ended]"},
        {"[%E]%G%Z", "Session ended   ", "[Session ended   ]"},
        {"%Z[%E]%G", "Session ended   ", "[Session ended   ]"},
        {"[%E]", "Session ended   ", "[Session ended   ]"},
        {"[%E]%Z", "Session ended   ", "[Session ended   ]%Z"},
        {"[%E]%G", "Lernabschnitt beendete  ", "[Lernabschnitt beendete]"},
        // At least one character stays.
        {"[%E]%G", "   ", "[ ]"},
        {"[%E]%G", "", "[]"},
    };
    for (const Case& c : cases) {
        LogEvent event = acceptedEvent();
        event.eventText = c.eventText;
        EXPECT_EQ(formatEntry(c.format, defaultDateTimeFormat, event, at(9, 4, 5, 7)), c.expected)
            << c.format << " / '" << c.eventText << "'";
    }
}

TEST(FormatEntry, InsertedTextIsSubjectToLaterTokens) {
    LogEvent event = acceptedEvent();
    event.remoteHostText = "host-%P-%CPort-%E";
    // %RHost comes after %E and before %CPort and %P in the replacement order.
    EXPECT_EQ(formatEntry("%RHost%G", defaultDateTimeFormat, event, at(9, 4, 5, 7)),
              "host-TCP-51234-%E");

    // A date text containing an entry token: %DAT is replaced before %E.
    EXPECT_EQ(formatEntry("%DAT", "%%E at %H24", event, at(9, 4, 5, 7)), "Session accepted at 09");

    // A doubled percent inside inserted text is a single one already; it is not taken apart.
    event.remoteHostText = "50%%";
    EXPECT_EQ(formatEntry("%RHost", defaultDateTimeFormat, event, at(9, 4, 5, 7)), "50%%");
}

LogEvent endedEvent() {
    LogEvent event = acceptedEvent();
    event.eventText = eventText(SessionEvent::Ended, languageEnglish);
    event.outcome = SessionOutcome{123456789012ull, 42, 61234, SessionEnd::Remote};
    return event;
}

TEST(FormatEntry, SessionFiguresOnEndedLines) {
    struct Case {
        const char* format;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"%BC|%BR|%Dur|%TS", "123456789012|42|61234|R"},
        // Neither form pads them.
        {"%G%BC|%BR|%Dur|%TS", "123456789012|42|61234|R"},
        {"%E|%BR|%TS%G", "Session ended|42|R"},
        {"%E|%BR|%TS%G%Z", "Session ended   |42|R"},
        {"%LPort|%BR|%CPort", " 8080|42|51234"},
        // A doubled percent sign quotes them too.
        {"%%BC %%BR %%Dur %%TS", "%BC %BR %Dur %TS"},
        {"%%%BC", "%123456789012"},
        {"%%G%BR", "%G42"},
        // Case-sensitive, every occurrence, and a token followed by letters is still the token.
        {"%bc %br %dur %ts %DUR %Ts %bR", "%bc %br %dur %ts %DUR %Ts %bR"},
        {"%TS%TS %Dur%Dur", "RR 6123461234"},
        {"%Duration %TSP", "61234ation RP"},
        {"%TS%P", "RTCP"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatEntry(c.format, defaultDateTimeFormat, endedEvent(), at(9, 4, 5, 7)),
                  c.expected)
            << c.format;
}

TEST(FormatEntry, SessionFiguresOfEveryOtherEventAreZeroWithoutALetter) {
    const std::vector<SessionEvent> events = {SessionEvent::Accepted,
                                              SessionEvent::BadIp,
                                              SessionEvent::TooManyThreads,
                                              SessionEvent::TooManySessions,
                                              SessionEvent::AllocationFault,
                                              SessionEvent::UnableToResolve,
                                              SessionEvent::UnableToCreateSocket,
                                              SessionEvent::UnableToConnect};
    for (const SessionEvent kind : events) {
        LogEvent event = acceptedEvent();
        event.eventText = eventText(kind, languageEnglish);
        SCOPED_TRACE(event.eventText);
        EXPECT_EQ(formatEntry("[%BC|%BR|%Dur|%TS]", defaultDateTimeFormat, event, at(0, 0)),
                  "[0|0|0|]");
        EXPECT_EQ(formatEntry("%G[%BC|%BR|%Dur|%TS]", defaultDateTimeFormat, event, at(0, 0)),
                  "[0|0|0|]");
    }
}

TEST(FormatEntry, EachWayASessionEndsHasItsLetter) {
    const std::vector<std::pair<SessionEnd, const char*>> letters = {
        {SessionEnd::Connector, "C"}, {SessionEnd::Remote, "R"},       {SessionEnd::Timeout, "T"},
        {SessionEnd::Stopped, "S"},   {SessionEnd::Disconnected, "D"}, {SessionEnd::Failed, "E"},
        {SessionEnd::None, ""},
    };
    for (const auto& [end, letter] : letters) {
        LogEvent event = endedEvent();
        event.outcome.end = end;
        EXPECT_EQ(formatEntry("<%TS>", defaultDateTimeFormat, event, at(0, 0)),
                  std::string("<") + letter + ">");
    }
}

// They are replaced after %CPort and before %P, so text inserted before them is subject to
// them, and the digits and letter they insert are subject to nothing but %P.
TEST(FormatEntry, SessionFiguresTakeTheirPlaceInTheReplacementOrder) {
    LogEvent event = endedEvent();
    event.remoteHostText = "host-%BC-%TS-%P";
    EXPECT_EQ(formatEntry("%RHost", defaultDateTimeFormat, event, at(9, 4, 5, 7)),
              "host-123456789012-R-TCP");
    EXPECT_EQ(formatEntry("%DAT", "%%Dur ms at %H24", event, at(9, 4, 5, 7)), "61234 ms at 09");
    event.outcome.end = SessionEnd::Connector;
    // The letter C after a lone percent sign does not make a connector token: those are done.
    event.remoteHostText = std::string(1, '%'); // not "%": GCC 12 -O3 false -Wrestrict (105651)
    EXPECT_EQ(formatEntry("%RHost%TSPort", defaultDateTimeFormat, event, at(9, 4, 5, 7)), "%CPort");
}

TEST(FormatEntry, BounceRemoteHostText) {
    LogEvent event = acceptedEvent();
    event.remoteHostText = clientHostText(languageEnglish);
    EXPECT_EQ(formatEntry("%RHost", defaultDateTimeFormat, event, at(0, 0)), "~\\_Client_/~");
    event.remoteHostText = clientHostText(languageGerman);
    EXPECT_EQ(formatEntry("%RHost", defaultDateTimeFormat, event, at(0, 0)), "~\\_Klient_/~");
}

TEST(FormatEntry, LargestValuesFillTheirColumns) {
    LogEvent event = acceptedEvent();
    event.localAddress = ipv4(255, 255, 255, 255);
    event.localPort = 65535;
    event.connectorAddress = ipv4(1, 2, 3, 4);
    event.connectorPort = 0;
    EXPECT_EQ(formatEntry("%LIP:%LPort %CIP:%CPort", defaultDateTimeFormat, event, at(0, 0)),
              "255.255.255.255:65535         1.2.3.4:    0");
}

TEST(FormatEntry, CurrentTimeOverloadUsesTheClock) {
    const std::string line = formatEntry("%DAT", "%Y", acceptedEvent());
    ASSERT_EQ(line.size(), 4u);
    EXPECT_GE(std::stoi(line), 2024);
}

} // namespace
} // namespace zavrin
