// The options dialog's OK checks as one function: their order, their texts in both languages,
// what is resolved and what is stored.
#include "control/operation_values.h"
#include "engine/host_resolution.h"
#include "platform/socket_address.h"
#include "storage/app_settings.h"

#include <gtest/gtest.h>

namespace zavrin::control {
namespace {

OperationValues validTcp() {
    OperationValues values;
    values.protocol = protocolTcp;
    values.localPort = 8080;
    values.remoteHost = "127.0.0.1";
    values.remotePort = 80;
    return values;
}

// Counts the resolutions and answers like the real resolver for numeric texts only.
struct CountingResolver {
    int calls = 0;
    HostResolver resolver() {
        return [this](std::string& text, UiLanguage language, MessageReporter* messages) {
            ++calls;
            return resolveHost(text, language, messages);
        };
    }
};

TEST(OperationCheck, RefusalsComeInTheDialogsOrderWithItsTexts) {
    struct Case {
        const char* name;
        void (*change)(OperationValues&);
        OperationField field;
        const char* english;
        const char* englishTitle;
        const char* german;
        const char* germanTitle;
    };
    const Case cases[] = {
        {"sessions 0, ports also wrong",
         [](OperationValues& v) {
             v.maxSessions = 0;
             v.localPort = 0;
             v.remotePort = 0;
         },
         OperationField::MaxSessions, "Maximum simultaneous sessions must not be zero.",
         "Invalid input", "Maximale simultane Sessions dürfen nicht null sein.",
         "Unzulässiger Eingang"},
        {"sessions negative", [](OperationValues& v) { v.maxSessions = -4; },
         OperationField::MaxSessions, "Maximum simultaneous sessions must not be zero.",
         "Invalid input", "Maximale simultane Sessions dürfen nicht null sein.",
         "Unzulässiger Eingang"},
        {"UDP timeout 999, local port also wrong",
         [](OperationValues& v) {
             v.protocol = protocolUdp;
             v.udpTimeoutMs = 999;
             v.localPort = 70000;
         },
         OperationField::UdpTimeout, "Minimum valid UDP session inactivity timeout is 1000.",
         "Invalid input", "Minimale gültige UDP Lernabschnitt-Untätigkeitabschaltung ist 1000.",
         "Unzulässiger Eingang"},
        {"local port 0", [](OperationValues& v) { v.localPort = 0; }, OperationField::LocalPort,
         "The local port must be between 1 and 65535.", "Invalid local port",
         "Das lokale Port muß zwischen 1 und 65535 sein.", "Invalideinheimischport"},
        {"local port 65536, remote port also wrong",
         [](OperationValues& v) {
             v.localPort = 65536;
             v.remotePort = -1;
         },
         OperationField::LocalPort, "The local port must be between 1 and 65535.",
         "Invalid local port", "Das lokale Port muß zwischen 1 und 65535 sein.",
         "Invalideinheimischport"},
        {"remote port 0 with bounce",
         [](OperationValues& v) {
             v.bounce = true;
             v.remotePort = 0;
         },
         OperationField::RemotePort, "The remote port must be between 1 and 65535.",
         "Invalid remote port", "Das Entferntetor muß zwischen 1 und 65535 sein.",
         "Unzulässiges Entfernteport"},
        {"blank remote host", [](OperationValues& v) { v.remoteHost = "  \t"; },
         OperationField::RemoteHost, "Can not resolve NULL host name.", "",
         "Kann nicht UNGÜLTIGEN Wirt Namen beheben.", ""},
        {"unresolvable remote host", [](OperationValues& v) { v.remoteHost = " nosuch.invalid"; },
         OperationField::RemoteHost, "Unable to resolve host name:\r\nnosuch.invalid\r\n", "",
         "Nicht imstande, Wirt Namen zu beheben:\r\nnosuch.invalid\r\n", ""},
        {"unresolvable interface, remote also",
         [](OperationValues& v) {
             v.localInterfaceText = "nosuch.invalid";
             v.remoteHost = "nosuch.invalid";
         },
         OperationField::LocalInterface, "Unable to resolve host name:\r\nnosuch.invalid\r\n", "",
         "Nicht imstande, Wirt Namen zu beheben:\r\nnosuch.invalid\r\n", ""},
        {"allow range from 0.0.0.0 before everything else",
         [](OperationValues& v) {
             v.allowList = FilterList{{{0, ipv4(10, 0, 0, 1)}}};
             v.maxSessions = 0;
         },
         OperationField::AllowList, "The IP address range must not contain a NULL IP.", "Nope",
         "Der IP addressreich darf nicht ein IP address der NULL enthalten.",
         "Unzulässiger Eingang"},
        {"block range to 0.0.0.0",
         [](OperationValues& v) {
             v.blockList = FilterList{{{ipv4(10, 0, 0, 1), 0}}};
         },
         OperationField::BlockList, "The IP address range must not contain a NULL IP.", "Nope",
         "Die IP addressstrecke darf nicht ein UNGÜLTIGES IP enthalten.", "Unzulässiger Eingang"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OperationValues values = validTcp();
        c.change(values);
        const OperationCheck english = checkOperationValues(values, languageEnglish);
        EXPECT_EQ(english.field, c.field);
        EXPECT_EQ(english.text, c.english);
        EXPECT_EQ(english.title, c.englishTitle);
        EXPECT_FALSE(english.passed());
        const OperationCheck german = checkOperationValues(values, languageGerman);
        EXPECT_EQ(german.field, c.field);
        EXPECT_EQ(german.text, c.german);
        EXPECT_EQ(german.title, c.germanTitle);
    }
}

TEST(OperationCheck, LimitsTakeTheirEdgeValues) {
    struct Case {
        const char* name;
        void (*change)(OperationValues&);
    };
    const Case accepted[] = {
        {"sessions 1", [](OperationValues& v) { v.maxSessions = 1; }},
        {"UDP timeout 1000",
         [](OperationValues& v) {
             v.protocol = protocolUdp;
             v.udpTimeoutMs = 1000;
         }},
        {"TCP timeout 5 is not checked", [](OperationValues& v) { v.udpTimeoutMs = 5; }},
        {"no protocol chosen leaves the timeout unchecked",
         [](OperationValues& v) {
             v.protocol = 0;
             v.udpTimeoutMs = 0;
         }},
        {"ports 1 and 65535",
         [](OperationValues& v) {
             v.localPort = 65535;
             v.remotePort = 1;
         }},
        {"range of one address",
         [](OperationValues& v) {
             v.allowList = FilterList{{{ipv4(10, 0, 0, 5), ipv4(10, 0, 0, 5)}}};
         }},
    };
    for (const Case& c : accepted) {
        SCOPED_TRACE(c.name);
        OperationValues values = validTcp();
        c.change(values);
        EXPECT_TRUE(checkOperationValues(values, languageEnglish).passed());
    }
}

TEST(OperationCheck, BounceSkipsTheRemoteHostAndABlankInterfaceIsNotResolved) {
    CountingResolver counting;
    OperationValues values = validTcp();
    values.bounce = true;
    values.remoteHost.clear();
    values.localInterfaceText = " \t ";
    const OperationCheck check = checkOperationValues(values, languageEnglish, counting.resolver());
    EXPECT_TRUE(check.passed());
    EXPECT_EQ(check.localAddress, 0u);
    EXPECT_EQ(counting.calls, 0);

    values.bounce = false;
    values.remoteHost = "127.0.0.1";
    EXPECT_TRUE(checkOperationValues(values, languageEnglish, counting.resolver()).passed());
    EXPECT_EQ(counting.calls, 1);
}

TEST(OperationCheck, TheInterfaceResolvesToTheLocalAddressAndBothTextsAreStoredAsTyped) {
    OperationValues values = validTcp();
    values.localInterfaceText = " 127.000.000.001 ";
    values.remoteHost = " localhost ";
    const OperationCheck check = checkOperationValues(values, languageEnglish);
    ASSERT_TRUE(check.passed()) << check.text;
    // The classic parser reads a part with a leading zero as octal: 000 and 001 stay 0 and 1.
    EXPECT_EQ(check.localAddress, ipv4(127, 0, 0, 1));

    ForwardingOperation target;
    target.allowList = FilterList{{{ipv4(1, 1, 1, 1), ipv4(1, 1, 1, 2)}}};
    values.applyFilters = true;
    values.blockList = FilterList{{{ipv4(10, 0, 0, 1), ipv4(10, 0, 0, 9)}}};
    target.config() = configOf(values, check);
    EXPECT_EQ(target.localInterfaceText, " 127.000.000.001 ");
    EXPECT_EQ(target.remoteHost, " localhost ");
    EXPECT_EQ(target.localAddress, ipv4(127, 0, 0, 1));
    EXPECT_EQ(target.localPort, 8080);
    EXPECT_EQ(target.remotePort, 80);
    EXPECT_FALSE(target.allowList);
    EXPECT_EQ(target.blockList, values.blockList);
    EXPECT_TRUE(target.applyFilters);
    EXPECT_EQ(valuesOf(target), values);
}

TEST(OperationCheck, TheTemplateTakesTheValuesTheDialogRemembers) {
    AppSettings settings;
    OperationValues values = validTcp();
    values.protocol = protocolUdp;
    values.localInterfaceText = "lo";
    values.maxSessions = 7;
    values.udpTimeoutMs = 4000;
    values.forwardIcmp = true;
    values.bounce = true;
    rememberAsTemplate(values, settings);
    EXPECT_EQ(settings.newLocalPort, 8080);
    EXPECT_EQ(settings.newRemotePort, 80);
    EXPECT_EQ(settings.newRemoteHost, "127.0.0.1");
    EXPECT_EQ(settings.newLocalInterfaceText, "lo");
    EXPECT_EQ(settings.newMaxSessions, 7);
    EXPECT_EQ(settings.newUdpTimeoutMs, 4000);
    EXPECT_TRUE(settings.newForwardIcmp);
    EXPECT_TRUE(settings.newBounce);
    EXPECT_FALSE(settings.newProtocolTcp);
    EXPECT_TRUE(settings.newProtocolUdp);
}

TEST(FilterRanges, AddSwapsTheEndsAndKeepsOneOfEachRange) {
    FilterList list;
    addFilterRange(list, {ipv4(10, 0, 0, 9), ipv4(10, 0, 0, 1)});
    addFilterRange(list, {ipv4(10, 0, 0, 1), ipv4(10, 0, 0, 9)});
    addFilterRange(list, {ipv4(192, 168, 0, 1), ipv4(192, 168, 0, 1)});
    ASSERT_EQ(list.ranges.size(), 2u);
    EXPECT_EQ(list.ranges[0], (IpRange{ipv4(10, 0, 0, 1), ipv4(10, 0, 0, 9)}));
    EXPECT_EQ(rangeText(list.ranges[0]), "10.0.0.1-10.0.0.9");
    EXPECT_EQ(rangeText(list.ranges[1]), "192.168.0.1");
}

TEST(FilterRanges, RangeTextsAreDottedQuadsOnly) {
    struct Case {
        const char* text;
        bool valid;
        IpRange range;
    };
    const Case cases[] = {
        {"10.0.0.1", true, {ipv4(10, 0, 0, 1), ipv4(10, 0, 0, 1)}},
        {"10.0.0.1-10.0.0.9", true, {ipv4(10, 0, 0, 1), ipv4(10, 0, 0, 9)}},
        {"10.0.0.1 - 10.0.0.9", true, {ipv4(10, 0, 0, 1), ipv4(10, 0, 0, 9)}},
        {"10.0.0.9-10.0.0.1", true, {ipv4(10, 0, 0, 9), ipv4(10, 0, 0, 1)}},
        {"10.0.0", false, {}},
        {"10.0.0.256", false, {}},
        {"10.0.0.1-", false, {}},
        {"-10.0.0.1", false, {}},
        {"10.0.0.1-10.0.0.2-10.0.0.3", false, {}},
        {"host.example", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        IpRange range;
        EXPECT_EQ(parseRangeText(c.text, &range), c.valid);
        if (c.valid) {
            EXPECT_EQ(range, c.range);
        }
    }
}

} // namespace
} // namespace zavrin::control
