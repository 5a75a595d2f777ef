#include "engine/host_resolution.h"
#include "engine/message_reporter.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

class CollectingReporter : public MessageReporter {
public:
    void showError(const std::string& text) override { texts.push_back(text); }
    std::vector<std::string> texts;
};

struct Case {
    std::string text;
    bool ok;
    std::string result;
};

void expectResolution(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        std::string buffer = c.text;
        CollectingReporter reporter;
        EXPECT_EQ(resolveHost(buffer, languageEnglish, &reporter), c.ok) << "'" << c.text << "'";
        EXPECT_EQ(buffer, c.result) << "'" << c.text << "'";
        EXPECT_EQ(reporter.texts.size(), c.ok ? 0u : 1u) << "'" << c.text << "'";
    }
}

TEST(HostResolution, NumericFormsOfInetAddr) {
    expectResolution({
        {"192.168.0.10", true, "192.168.0.10"},
        {"010.001.000.001", true, "8.1.0.1"}, // a leading zero means octal
        {"127.1", true, "127.0.0.1"},
        {"127.0.1", true, "127.0.0.1"},
        {"0x7f.1", true, "127.0.0.1"},
        {"0x7F000001", true, "127.0.0.1"},
        {"2130706433", true, "127.0.0.1"},
        {"0.0.0.0", true, "0.0.0.0"},
        {"255.255.255.254", true, "255.255.255.254"},
        {" \t10.0.0.1\t ", true, "10.0.0.1"},
    });
}

TEST(HostResolution, LocalhostWithSurroundingSpaces) {
    std::string buffer = "  localhost  ";
    CollectingReporter reporter;
    if (!resolveHost(buffer, languageEnglish, &reporter))
        GTEST_SKIP() << "needs a resolver that knows localhost";
    EXPECT_EQ(buffer, "127.0.0.1");
    EXPECT_TRUE(reporter.texts.empty());
}

TEST(HostResolution, BlankTextFailsWithMessageInEachLanguage) {
    for (const std::string text : {"", " ", " \t \t"}) {
        for (UiLanguage language : {languageEnglish, languageGerman}) {
            std::string buffer = text;
            CollectingReporter reporter;
            EXPECT_FALSE(resolveHost(buffer, language, &reporter));
            ASSERT_EQ(reporter.texts.size(), 1u);
            EXPECT_EQ(reporter.texts[0], language == languageEnglish
                                             ? "Can not resolve NULL host name."
                                             : "Kann nicht UNGÜLTIGEN Wirt Namen beheben.");
        }
        std::string buffer = text;
        EXPECT_FALSE(resolveHost(buffer, languageEnglish)) << "no reporter: no message, no crash";
    }
}

TEST(HostResolution, UnresolvableNameReportsTrimmedText) {
    for (UiLanguage language : {languageEnglish, languageGerman}) {
        std::string buffer = "  no-such-host.invalid\t";
        CollectingReporter reporter;
        EXPECT_FALSE(resolveHost(buffer, language, &reporter));
        EXPECT_EQ(buffer, "no-such-host.invalid");
        ASSERT_EQ(reporter.texts.size(), 1u);
        EXPECT_EQ(reporter.texts[0],
                  language == languageEnglish
                      ? "Unable to resolve host name:\r\nno-such-host.invalid\r\n"
                      : "Nicht imstande, Wirt Namen zu beheben:\r\nno-such-host.invalid\r\n");
    }
    std::string buffer = "no-such-host.invalid";
    EXPECT_FALSE(resolveHost(buffer, languageEnglish));
}

TEST(HostResolution, AllOnesIsNotTakenAsNumericButTheLookupAnswersIt) {
    // inet_addr cannot tell 255.255.255.255 from its failure value, so these texts go to the name
    // lookup, which reads numeric texts itself.
    for (const std::string text : {"255.255.255.255", "0xffffffff"}) {
        std::string buffer = text;
        CollectingReporter reporter;
        EXPECT_TRUE(resolveHost(buffer, languageEnglish, &reporter)) << text;
        EXPECT_EQ(buffer, "255.255.255.255");
    }
}

TEST(HostResolution, MalformedNumericTextsAreNotAddresses) {
    expectResolution({
        {"256.1.1.1.invalid", false, "256.1.1.1.invalid"},
        {"127.0.0.1 junk", false, "127.0.0.1 junk"},
        {std::string("127.0.0.1\0.invalid", 18), false, std::string("127.0.0.1\0.invalid", 18)},
        {"1.2.3.4.5.invalid", false, "1.2.3.4.5.invalid"},
    });
}

TEST(HostResolution, OverlongTextFailsWithoutOverrun) {
    struct LongCase {
        std::string text;
        bool ok;
        std::string result;
    };
    // Leading zeros make the numeric text as long as wanted: 0127 is octal 87.
    const std::string numeric = "127.0.0.1";
    const std::vector<LongCase> cases = {
        {std::string(5000, 'a'), false, ""},
        {std::string(5000, 'a') + ".invalid", false, ""},
        // The limit applies to the trimmed text.
        {std::string(3000, ' ') + numeric + std::string(3000, '\t'), true, "127.0.0.1"},
        {std::string(1023 - numeric.size(), '0') + numeric, true, "87.0.0.1"},
        {std::string(1024 - numeric.size(), '0') + numeric, false, ""},
    };
    for (const LongCase& c : cases) {
        std::string buffer = c.text;
        CollectingReporter reporter;
        EXPECT_EQ(resolveHost(buffer, languageEnglish, &reporter), c.ok) << c.text.size();
        if (c.ok) {
            EXPECT_EQ(buffer, c.result);
        } else {
            EXPECT_EQ(buffer, c.text);
            ASSERT_EQ(reporter.texts.size(), 1u);
            EXPECT_EQ(reporter.texts[0], "Unable to resolve host name:\r\n" + c.text + "\r\n");
        }
    }
}

TEST(ParseDottedQuad, StrictDecimalQuads) {
    struct ParseCase {
        const char* text;
        bool ok;
        uint32_t hostOrderAddress;
    };
    const std::vector<ParseCase> cases = {
        {"192.168.0.10", true, 0xc0a8000a},
        {"0.0.0.0", true, 0},
        {"255.255.255.255", true, 0xffffffff},
        {"8.1.0.1", true, 0x08010001},
        {"256.0.0.1", false, 0},
        {"1.2.3", false, 0},
        {"1.2.3.4.", false, 0},
        {"1.2.3.4 ", false, 0},
        {"1..3.4", false, 0},
        {"1.2.3.1000", false, 0},
        {"a.b.c.d", false, 0},
        {"", false, 0},
    };
    for (const ParseCase& c : cases) {
        uint32_t address = 0x12345678;
        EXPECT_EQ(parseDottedQuad(c.text, &address), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(__builtin_bswap32(address), c.hostOrderAddress) << c.text;
        }
    }
    EXPECT_FALSE(parseDottedQuad("1.2.3.4", nullptr));
}

TEST(HostResolution, ResultParsesBack) {
    std::string buffer = "0x0a.0x01.0x02.0x03";
    ASSERT_TRUE(resolveHost(buffer, languageEnglish));
    uint32_t address = 0;
    ASSERT_TRUE(parseDottedQuad(buffer, &address));
    EXPECT_EQ(__builtin_bswap32(address), 0x0a010203u);
}

} // namespace
} // namespace zavrin
