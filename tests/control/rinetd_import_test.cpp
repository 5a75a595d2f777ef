// rinetd configurations as rinetd's manual writes them: forwarding rules, UDP and its timeout,
// global and per-rule allow and deny patterns, comments and the lines an operation cannot hold.
#include "control/rinetd_import.h"
#include "platform/socket_address.h"

#include <arpa/inet.h>
#include <fnmatch.h>
#include <netdb.h>
#include <random>

#include <gtest/gtest.h>

namespace zavrin::control {
namespace {

IpRange range(const char* from, const char* to) {
    return IpRange{inet_addr(from), inet_addr(to)};
}

bool skippedMentions(const RinetdImport& result, const std::string& text) {
    for (const std::string& line : result.skipped)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// The ranges one "allow PATTERN" line gives a lone rule, or nothing when the rule was skipped.
std::optional<FilterList> allowRangesOf(const std::string& pattern) {
    const RinetdImport result =
        parseRinetdConfig("127.0.0.1 4000 127.0.0.1 3000\nallow " + pattern + "\n");
    if (result.rules.empty())
        return std::nullopt;
    return result.rules[0].operation.allowList;
}

TEST(RinetdImport, RulesOfTheManualBecomeOperations) {
    const RinetdImport result = parseRinetdConfig(R"(#
# this is the configuration file for rinetd
#
# bindadress    bindport  connectaddress  connectport
206.125.69.81 80  10.1.1.2 80
0.0.0.0 23  10.1.1.2 23
0.0.0.0 8000/udp  10.1.1.2 80/udp  [timeout=3600]
127.0.0.1 4000/udp 127.0.0.1 22/udp
127.0.0.1 4002 127.0.0.1 8080   # a trailing comment
    127.0.0.1   4001	localhost	3001
logfile /var/log/rinetd.log
logcommon
)");
    ASSERT_EQ(result.rules.size(), 6u);

    const OperationPatch& first = result.rules[0].operation;
    EXPECT_EQ(result.rules[0].line, 5);
    EXPECT_EQ(first.protocol, protocolTcp);
    EXPECT_EQ(first.localInterfaceText, "206.125.69.81");
    EXPECT_EQ(first.localPort, 80);
    EXPECT_EQ(first.remoteHost, "10.1.1.2");
    EXPECT_EQ(first.remotePort, 80);
    EXPECT_EQ(first.bounce, false);
    EXPECT_FALSE(first.udpTimeoutMs);
    EXPECT_FALSE(first.allowList);
    EXPECT_FALSE(first.applyFilters);

    // 0.0.0.0 is every interface: a blank interface text.
    EXPECT_EQ(result.rules[1].operation.localInterfaceText, "");
    EXPECT_EQ(result.rules[2].operation.protocol, protocolUdp);
    EXPECT_EQ(result.rules[2].operation.udpTimeoutMs, 3'600'000);
    // rinetd's own UDP timeout when the rule names none.
    EXPECT_EQ(result.rules[3].operation.udpTimeoutMs, 72'000);
    EXPECT_EQ(result.rules[4].operation.localPort, 4002);
    EXPECT_EQ(result.rules[5].operation.remoteHost, "localhost");
    EXPECT_EQ(result.rules[5].line, 10);

    ASSERT_EQ(result.skipped.size(), 2u);
    EXPECT_EQ(result.skipped[0].rfind("line 11: logfile ", 0), 0u) << result.skipped[0];
    EXPECT_EQ(result.skipped[1].rfind("line 12: logcommon ", 0), 0u) << result.skipped[1];
}

TEST(RinetdImport, ServiceNamesStandForTheirPorts) {
    if (!::getservbyname("http", "tcp") || !::getservbyname("domain", "udp"))
        GTEST_SKIP() << "needs the services database (/etc/services) with http and domain";
    const RinetdImport result =
        parseRinetdConfig("127.0.0.1 http 127.0.0.1 8080\n0.0.0.0 domain/udp 10.0.0.1 53/udp\n");
    ASSERT_EQ(result.rules.size(), 2u);
    EXPECT_EQ(result.rules[0].operation.localPort, 80);
    EXPECT_EQ(result.rules[1].operation.localPort, 53);
}

TEST(RinetdImport, WhatAnOperationCannotExpressIsNamedAndSkipped) {
    struct Case {
        const char* line;
        const char* named;
    };
    const Case cases[] = {
        {"0.0.0.0 8000/udp 10.1.1.2 80 [timeout=3600]", "forwards udp to tcp"},
        {"0.0.0.0 8000 10.1.1.2 80/udp", "forwards tcp to udp"},
        {"192.168.1.1 80 10.1.1.2 80 [src=192.168.1.2]", "source address option"},
        {"192.168.1.1 80 10.1.1.2 80 [keepalive=on]", "unknown option"},
        {"192.168.1.1 80 10.1.1.2 80 extra", "is no [option]"},
        {":: 80 10.1.1.2 80", "IPv6"},
        {"0.0.0.0 80 fe80::1 80", "IPv6"},
        {"0.0.0.0 80/sctp 10.1.1.2 80", "protocol other than tcp or udp"},
        {"0.0.0.0 no-such-service 10.1.1.2 80", "no port number or known service name"},
        {"pidlogfile /run/rinetd.pid", "pidlogfile is not imported"},
        {"0.0.0.0 80 10.1.1.2", "not a forwarding rule"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const RinetdImport result = parseRinetdConfig(std::string(c.line) + "\n");
        EXPECT_TRUE(result.rules.empty());
        ASSERT_EQ(result.skipped.size(), 1u);
        EXPECT_EQ(result.skipped[0].rfind("line 1: ", 0), 0u) << result.skipped[0];
        EXPECT_NE(result.skipped[0].find(c.named), std::string::npos) << result.skipped[0];
    }
    // A timeout on a TCP rule means nothing to rinetd; the rule stays.
    const RinetdImport tcpTimeout = parseRinetdConfig("0.0.0.0 80 10.1.1.2 80 [timeout=5]\n");
    ASSERT_EQ(tcpTimeout.rules.size(), 1u);
    EXPECT_FALSE(tcpTimeout.rules[0].operation.udpTimeoutMs);
    EXPECT_TRUE(skippedMentions(tcpTimeout, "UDP rules only"));
}

TEST(RinetdImport, PatternsBecomeTheRangesTheyMatch) {
    struct Case {
        const char* pattern;
        std::vector<IpRange> ranges;
    };
    const Case cases[] = {
        {"206.125.69.81", {range("206.125.69.81", "206.125.69.81")}},
        {"206.125.69.*", {range("206.125.69.0", "206.125.69.255")}},
        {"10.*", {range("10.0.0.0", "10.255.255.255")}},
        {"192.168.2.1?", {range("192.168.2.10", "192.168.2.19")}},
        {"192.168.2.2??", {range("192.168.2.200", "192.168.2.255")}},
        {"10.0.0.1*",
         {range("10.0.0.1", "10.0.0.1"), range("10.0.0.10", "10.0.0.19"),
          range("10.0.0.100", "10.0.0.199")}},
        {"1?.0.0.1", {}},
        // No filter range starts at 0.0.0.0; no connector has that address.
        {"*", {range("0.0.0.1", "255.255.255.255")}},
        {"0.*", {range("0.0.0.1", "0.255.255.255")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        const std::optional<FilterList> allow = allowRangesOf(c.pattern);
        if (c.ranges.empty()) {
            // "1?.0.0.1" is 10.0.0.1 to 19.0.0.1: ten addresses, ten ranges.
            ASSERT_TRUE(allow);
            EXPECT_EQ(allow->ranges.size(), 10u);
            continue;
        }
        ASSERT_TRUE(allow);
        EXPECT_EQ(allow->ranges, c.ranges);
    }
}

TEST(RinetdImport, RangesAgreeWithGlobMatchingAddressByAddress) {
    // Octets that the patterns' digits meet, and a few that they miss.
    const uint32_t octets[] = {0, 1, 2, 5, 9, 10, 12, 19, 25, 100, 102, 168, 192, 199, 215, 255};
    std::mt19937 random(12345);
    for (const char* pattern :
         {"1?.2.*", "10.?.*", "2*5.0.0.*", "1*.0.0.1", "192.168.1??.*", "*",
          // Leading and repeated stars reach the same states from many prefixes.
          "*5.0.0.*", "*.*", "*25?.*.*.*", "**5.0.**.*"}) {
        SCOPED_TRACE(pattern);
        const std::optional<FilterList> allow = allowRangesOf(pattern);
        ASSERT_TRUE(allow);
        const auto agrees = [&](uint32_t host) {
            const uint32_t address = htonl(host);
            const std::string text = dottedQuad(address);
            const bool matches = ::fnmatch(pattern, text.c_str(), 0) == 0 && host != 0;
            EXPECT_EQ(allow->contains(address), matches) << text;
            return allow->contains(address) == matches;
        };
        bool agreed = true;
        for (uint32_t a : octets)
            for (uint32_t b : octets)
                for (uint32_t c : octets)
                    for (uint32_t d : octets)
                        agreed = agreed && agrees(a << 24 | b << 16 | c << 8 | d);
        for (int i = 0; agreed && i < 20000; ++i)
            agreed = agrees(static_cast<uint32_t>(random()));
    }
}

TEST(RinetdImport, GlobalAndRuleFiltersCombineAsRinetdAppliesThem) {
    const RinetdImport result = parseRinetdConfig(R"(allow 10.*
allow 192.168.*
deny 10.0.0.66
0.0.0.0 80 127.0.0.1 8080
allow 10.1.*
deny 10.1.2.3
0.0.0.0 81 127.0.0.1 8081
0.0.0.0 82 127.0.0.1 8082
allow 172.16.*
)");
    ASSERT_EQ(result.rules.size(), 3u);

    // Global allows only, joined into rising ranges; the global deny.
    const OperationPatch& globalOnly = result.rules[1].operation;
    EXPECT_EQ(globalOnly.applyFilters, true);
    EXPECT_EQ(globalOnly.allowList->ranges,
              (std::vector<IpRange>{range("10.0.0.0", "10.255.255.255"),
                                    range("192.168.0.0", "192.168.255.255")}));
    EXPECT_EQ(globalOnly.blockList->ranges,
              (std::vector<IpRange>{range("10.0.0.66", "10.0.0.66")}));

    // A connector must pass both the global allows and the rule's: what both allow.
    const OperationPatch& both = result.rules[0].operation;
    EXPECT_EQ(both.allowList->ranges, (std::vector<IpRange>{range("10.1.0.0", "10.1.255.255")}));
    EXPECT_EQ(both.blockList->ranges, (std::vector<IpRange>{range("10.0.0.66", "10.0.0.66"),
                                                            range("10.1.2.3", "10.1.2.3")}));

    // Allows that share no address: nobody may connect, which an empty allow list cannot say.
    const OperationPatch& none = result.rules[2].operation;
    EXPECT_TRUE(none.allowList->ranges.empty());
    EXPECT_EQ(none.blockList->ranges.back(), range("0.0.0.1", "255.255.255.255"));
    EXPECT_EQ(none.applyFilters, true);
}

TEST(RinetdImport, APatternThatCannotBecomeRangesSkipsTheRulesItGuards) {
    // Importing the rule without its deny line would let in connectors rinetd refuses.
    const RinetdImport own =
        parseRinetdConfig("0.0.0.0 80 127.0.0.1 8080\ndeny *1*\n0.0.0.0 81 127.0.0.1 8081\n");
    ASSERT_EQ(own.rules.size(), 1u);
    EXPECT_EQ(own.rules[0].line, 3);
    EXPECT_TRUE(skippedMentions(own, "line 2: deny \"*1*\" matches more than 256 ranges"));
    EXPECT_TRUE(skippedMentions(own, "line 1: rule skipped: its allow or deny line 2"));

    const RinetdImport global = parseRinetdConfig(
        "allow host.example\n0.0.0.0 80 127.0.0.1 8080\n0.0.0.0 81 127.0.0.1 8081\n");
    EXPECT_TRUE(global.rules.empty());
    EXPECT_TRUE(skippedMentions(global, "patterns hold only digits"));
    EXPECT_TRUE(skippedMentions(global, "line 3: rule skipped"));

    const RinetdImport nothing = parseRinetdConfig("0.0.0.0 80 127.0.0.1 8080\nallow 0.0.0.0\n");
    EXPECT_TRUE(nothing.rules.empty());
    EXPECT_TRUE(skippedMentions(nothing, "matches no address a filter can hold"));

    // Filter lines of a rule that was skipped for itself go with it.
    const RinetdImport orphan = parseRinetdConfig("0.0.0.0 80/udp 127.0.0.1 8080\nallow 10.*\n");
    EXPECT_TRUE(skippedMentions(orphan, "line 2: allow belongs to the skipped rule of line 1"));
}

} // namespace
} // namespace zavrin::control
