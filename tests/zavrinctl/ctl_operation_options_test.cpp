// zavrinctl's operation options against the field table: what they give is what the same
// values give through the other codecs.
#include "control/operation_json.h"
#include "control/operation_values.h"
#include "engine/host_resolution.h"
#include "zavrinctl/ctl_command_line.h"

#include <gtest/gtest.h>

namespace zavrin::ctl {
namespace {

uint32_t address(const char* text) {
    uint32_t value = 0;
    EXPECT_TRUE(parseDottedQuad(text, &value)) << text;
    return value;
}

control::OperationValues editedBy(const std::vector<std::string>& arguments) {
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    EXPECT_TRUE(parsed.invocation) << parsed.error;
    control::OperationValues values;
    if (parsed.invocation)
        control::applyPatch(parsed.invocation->request.operation, values);
    return values;
}

TEST(CtlOperationOptions, EveryFieldArrivesAsTheOtherCodecsGiveIt) {
    // zavrinctl takes either a remote host or bounce, so the fields off their defaults come in
    // two command lines.
    control::OperationValues remote;
    remote.protocol = protocolUdp;
    remote.localInterfaceText = "127.0.0.2";
    remote.localPort = 8081;
    remote.remoteHost = "remote.example";
    remote.remotePort = 9;
    remote.maxSessions = 7;
    remote.udpTimeoutMs = 2500;
    remote.forwardIcmp = true;
    remote.applyFilters = true;
    remote.allowList = FilterList{{{address("10.0.0.1"), address("10.0.0.9")}}};
    remote.blockList = FilterList{{{address("10.0.0.5"), address("10.0.0.5")}}};
    EXPECT_EQ(editedBy({"add", "udp", "--local-ip", "127.0.0.2", "--local-port", "8081", "--remote",
                        "remote.example:9", "--max-sessions", "7", "--udp-timeout", "2500",
                        "--icmp", "--allow", "10.0.0.1-10.0.0.9", "--block", "10.0.0.5"}),
              remote);

    control::OperationValues bounce;
    bounce.bounce = true;
    bounce.localPort = 8082;
    bounce.remotePort = 10;
    bounce.applyFilters = false;
    EXPECT_EQ(editedBy({"add", "tcp", "--local-port", "8082", "--bounce", "--remote-port", "10",
                        "--no-filters"}),
              bounce);
}

TEST(CtlOperationOptions, PlainNumberOptionsNameThemselvesWhenTheyDoNotRead) {
    for (const char* option :
         {"--local-port", "--max-sessions", "--udp-timeout", "--remote-port"}) {
        SCOPED_TRACE(option);
        const ParsedCommandLine parsed = parseCommandLine({"edit", "1", option, "x1"});
        EXPECT_FALSE(parsed.invocation);
        EXPECT_EQ(parsed.error, std::string(option) + ": 'x1' is not a whole number");
    }
}

TEST(CtlOperationOptions, ARefusedFieldIsNamedByItsOption) {
    const std::pair<const char*, const char*> cases[] = {
        {"maxSessions", "--max-sessions"},
        {"udpTimeoutMs", "--udp-timeout"},
        {"localPort", "--local-port"},
        {"remotePort", "--remote-port"},
        {"localInterfaceText", "--local-ip"},
        {"remoteHost", "--remote"},
        {"allowList", "--allow"},
        {"blockList", "--block"},
        {"logFilePath", "--file"},
        {"flushIntervalSeconds", "--interval"},
    };
    for (const auto& [field, option] : cases) {
        SCOPED_TRACE(field);
        EXPECT_STREQ(optionOfField(field), option);
    }
}

TEST(CtlOperationOptions, AnOperationIsNamedByItsRowOrItsListener) {
    const ParsedCommandLine byListener = parseCommandLine({"stop", "udp::5353"});
    ASSERT_TRUE(byListener.invocation) << byListener.error;
    EXPECT_EQ(byListener.invocation->request.listener,
              (control::Listener{protocolUdp, std::nullopt, 5353}));
    EXPECT_EQ(byListener.invocation->request.number, 0);

    const ParsedCommandLine edit =
        parseCommandLine({"edit", "tcp:127.0.0.1:8080", "--max-sessions", "3"});
    ASSERT_TRUE(edit.invocation) << edit.error;
    EXPECT_EQ(edit.invocation->request.listener,
              (control::Listener{protocolTcp, address("127.0.0.1"), 8080}));

    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"remove", "x"}, "remove: 'x' is not an operation number"},
        {{"remove", "tcp:8080"},
         "remove: \"tcp:8080\" is not a listener tcp|udp:[ADDRESS]:PORT (ADDRESS a dotted quad, "
         "left out for any; PORT 1 to 65535)"},
        {{"sessions", "icmp::1"},
         "sessions: \"icmp::1\" is not a listener tcp|udp:[ADDRESS]:PORT (ADDRESS a dotted "
         "quad, left out for any; PORT 1 to 65535)"},
    };
    for (const auto& [arguments, error] : refused) {
        SCOPED_TRACE(arguments[1]);
        const ParsedCommandLine parsed = parseCommandLine(arguments);
        EXPECT_FALSE(parsed.invocation);
        EXPECT_EQ(parsed.error, error);
    }
}

} // namespace
} // namespace zavrin::ctl
