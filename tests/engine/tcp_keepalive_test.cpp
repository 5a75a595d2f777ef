// A remote host that vanishes without a word (powered off, its cable pulled) is noticed through
// keep-alive, and its session ends as on a reset; one that never answers a connect is given up
// after 21 s. The peer's packets are dropped inside a network namespace of the test's own, which
// the test's process re-runs itself in.
#include "engine/forwarding_operation.h"
#include "support/child_process.h"
#include "support/engine_support.h"
#include "support/test_support.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace zavrin::test {
namespace {

using namespace std::chrono_literals;

// Set in the environment of the copy that runs inside the namespace.
constexpr const char* insideVariable = "ZAVRIN_TEST_INSIDE_NETNS";

const std::string ended = "Session ended   ";

bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string ownExecutable() {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

std::string currentTestName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

class TcpKeepAliveTest : public ::testing::Test {
protected:
    LoggedEngine engine{sessionFiguresFormat};

    // Runs this very test again inside a network namespace of its own; skips or fails as it did
    // there.
    void runInsideNamespace() {
        const std::string self = ownExecutable();
        const std::string unshare = "/usr/bin/unshare";
        ASSERT_FALSE(self.empty());
        TemporaryDirectory folder;
        std::vector<std::string> environment;
        for (char** variable = environ; *variable; ++variable)
            environment.emplace_back(*variable);
        environment.push_back(std::string(insideVariable) + "=1");
        const ProgramOutcome outcome =
            runToEnd({unshare, "--net", "--", self, "--gtest_filter=" + currentTestName()},
                     environment, folder.file("out"), folder.file("err"), 120s, ChildRights::Kept);
        if (outcome.out.find("[  SKIPPED ]") != std::string::npos)
            GTEST_SKIP() << "inside the namespace: " << outcome.out;
        EXPECT_EQ(outcome.code, 0) << outcome.out << outcome.err;
        EXPECT_NE(outcome.out.find("[  PASSED  ] 1 test"), std::string::npos) << outcome.out;
    }
};

// Inside the namespace: 127.0.0.2 is the remote host, and once the session relays, a rule
// ahead of the local table throws away every packet to or from it, as if it had vanished. The
// keep-alive limits are shortened to a probe after 1 s and two more 1 s apart.
TEST_F(TcpKeepAliveTest, VanishedRemoteHostEndsItsSessionThroughKeepAlive) {
    if (!std::getenv(insideVariable)) {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root for a network namespace of its own";
        if (::access("/usr/bin/unshare", X_OK) != 0 || !run("ip -V"))
            GTEST_SKIP() << "needs unshare and ip to make a network namespace";
        runInsideNamespace();
        return;
    }
    if (!run("ip link set lo up") || !run("ip rule del priority 0") ||
        !run("ip rule add priority 10 lookup local"))
        GTEST_SKIP() << "cannot set up the namespace's loopback and rules";
    const int descriptorsBefore = openDescriptorCount();
    const uint32_t remoteAddress = ipv4(127, 0, 0, 2);
    for (const RelayMode mode : {RelayMode::Splice, RelayMode::Copy}) {
        SCOPED_TRACE(mode == RelayMode::Splice ? "splice" : "copy");
        Socket vanishing = Socket::tcp();
        ASSERT_TRUE(vanishing.bind({remoteAddress, 0}).ok());
        ASSERT_TRUE(vanishing.listen(4).ok());
        auto operation = engine.tcpOperation("127.0.0.2", localPortOf(vanishing));
        operation->relayMode = mode;
        operation->tcpTimeouts.keepAliveIdleS = 1;
        operation->tcpTimeouts.keepAliveIntervalS = 1;
        operation->tcpTimeouts.keepAliveProbes = 2;
        ASSERT_TRUE(operation->start());
        SessionEnds ends = openSession(listenPort(*operation), vanishing);
        ASSERT_TRUE(pingBothWays(ends));

        ASSERT_TRUE(run("ip rule add priority 5 to 127.0.0.2 blackhole"));
        ASSERT_TRUE(run("ip rule add priority 5 from 127.0.0.2 blackhole"));
        // Open both ways and idle: only keep-alive can tell that the remote host is gone.
        EXPECT_TRUE(waitFor([&] { return operation->sessionCount.load() == 0; }, 60s));
        EXPECT_TRUE(peerClosed(ends.connector)) << "the connector is told";
        ASSERT_TRUE(run("ip rule del priority 5 to 127.0.0.2 blackhole"));
        ASSERT_TRUE(run("ip rule del priority 5 from 127.0.0.2 blackhole"));

        ends = SessionEnds();
        vanishing.close();
        stopOperation(*operation);
        expectQuiet(*operation, engine.counters);
    }
    const std::vector<std::string> lines = engine.finalLines();
    const std::vector<EndedLine> endedSessions = endedLines(lines);
    ASSERT_EQ(endedSessions.size(), 2u);
    for (const EndedLine& line : endedSessions)
        EXPECT_EQ(line.end, "R") << "the remote host's connection is the broken one";
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
}

// Inside the namespace nothing from 127.0.0.2 gets out, not even a reset: a connect there gets
// no answer at all, as behind a firewall that drops it. The system would retry for about two
// minutes; the setup gives up after 21 s with the refusal line.
TEST_F(TcpKeepAliveTest, ConnectThatIsNeverAnsweredGivesUpAfter21Seconds) {
    if (!std::getenv(insideVariable)) {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root for a network namespace of its own";
        if (::access("/usr/bin/unshare", X_OK) != 0 || !run("ip -V"))
            GTEST_SKIP() << "needs unshare and ip to make a network namespace";
        runInsideNamespace();
        return;
    }
    if (!run("ip link set lo up") || !run("ip rule del priority 0") ||
        !run("ip rule add priority 10 lookup local") ||
        !run("ip rule add priority 5 from 127.0.0.2 blackhole"))
        GTEST_SKIP() << "cannot set up the namespace's loopback and rules";
    const int descriptorsBefore = openDescriptorCount();
    auto operation = engine.tcpOperation("127.0.0.2", 9);
    ASSERT_TRUE(operation->start());
    Socket connector = connectTcp(listenPort(*operation));
    ASSERT_TRUE(connector.valid());
    const auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(peerClosed(connector, 40s));
    const auto after = std::chrono::steady_clock::now() - began;
    EXPECT_GE(after, 20s);
    EXPECT_LE(after, 24s);
    connector.close();
    stopOperation(*operation);
    expectQuiet(*operation, engine.counters);
    const std::vector<std::string> lines = engine.finalLines();
    EXPECT_EQ(LoggedEngine::countEvent(
                  lines, "Session rejected - unable to establish remote host connection"),
              1u);
    EXPECT_EQ(LoggedEngine::countEvent(lines, "Session accepted"), 0u);
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
}

} // namespace
} // namespace zavrin::test
