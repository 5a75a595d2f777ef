// Refused connectors are counted per reason, whether or not anything is logged, from the start.
#include "engine/engine_counters.h"
#include "engine/forwarding_operation.h"
#include "engine/refusal_counts.h"
#include "platform/thread_start.h"
#include "support/engine_support.h"
#include "support/test_support.h"
#include "support/udp_support.h"

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zavrin::test {
namespace {

using namespace std::chrono_literals;

constexpr int refusalsMade = 3;

struct RefusalCase {
    const char* name;
    SessionEvent reason;
    // Logging on, blocked connectors kept out of the log; otherwise logging off.
    bool loggingSkipsBlocked = false;
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

std::string caseName(const ::testing::TestParamInfo<RefusalCase>& info) {
    return info.param.name;
}

// The count of the case's reason is what was refused; every other reason stays at 0.
void expectCounted(const ForwardingOperation& operation, SessionEvent reason, uint64_t count) {
    const RefusalCounts counts = operation.refusals.snapshot();
    for (const SessionEvent event : refusalEvents) {
        SCOPED_TRACE(eventText(event, languageEnglish));
        EXPECT_EQ(counts.of(event), event == reason ? count : 0u);
        EXPECT_EQ(operation.refusals.of(event), counts.of(event));
    }
    EXPECT_EQ(counts.of(SessionEvent::Accepted), 0u);
    EXPECT_EQ(counts.of(SessionEvent::Ended), 0u);
}

// What makes every connector of the case refused for its reason while it exists.
class RefusalCause {
public:
    RefusalCause(SessionEvent reason, EngineCounters& counters, const char* setupThread)
        : m_counters(counters) {
        if (reason == SessionEvent::TooManyThreads) {
            // Other operations' threads, stood in for: with the listener, the whole budget.
            m_raisedThreads = threadBudget - 1;
            counters.threadCount.fetch_add(m_raisedThreads);
        }
        if (reason == SessionEvent::AllocationFault)
            m_threadRefusal.emplace(setupThread);
    }
    ~RefusalCause() { m_counters.threadCount.fetch_sub(m_raisedThreads); }
    RefusalCause(const RefusalCause&) = delete;
    RefusalCause& operator=(const RefusalCause&) = delete;

    static void configure(ForwardingOperation& operation, SessionEvent reason) {
        switch (reason) {
        case SessionEvent::BadIp:
            operation.applyFilters = true;
            operation.blockList = FilterList{{IpRange{ipv4(127, 0, 0, 1), ipv4(127, 0, 0, 1)}}};
            break;
        case SessionEvent::TooManySessions:
            operation.maxSessions = 1; // and one session lives
            break;
        case SessionEvent::UnableToResolve:
            operation.remoteHost = "no-such-host.invalid";
            break;
        default:
            break;
        }
    }

private:
    EngineCounters& m_counters;
    int32_t m_raisedThreads = 0;
    std::optional<ThreadStartRefusal> m_threadRefusal;
};

class TcpRefusalCountTest : public TcpEngineTest,
                            public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(TcpRefusalCountTest, EachRefusalIsCountedUnderItsReason) {
    const RefusalCase& c = GetParam();
    engine.logging.enabled.store(c.loggingSkipsBlocked);
    engine.logging.skipBlocked.store(c.loggingSkipsBlocked);
    const uint16_t remote =
        c.reason == SessionEvent::UnableToConnect ? unusedTcpPort() : remotePort;
    auto operation = engine.tcpOperation("127.0.0.1", remote);
    RefusalCause::configure(*operation, c.reason);
    ASSERT_TRUE(operation->start());
    const uint16_t port = listenPort(*operation);
    {
        SessionEnds living;
        if (c.reason == SessionEvent::TooManySessions) {
            living = openSession(port, remoteListener);
            ASSERT_TRUE(pingBothWays(living));
        }
        RefusalCause cause(c.reason, engine.counters, "zv-tcp-setup");
        for (int i = 0; i < refusalsMade; ++i) {
            Socket connector = connectTcp(port);
            ASSERT_TRUE(connector.valid());
            EXPECT_TRUE(peerClosed(connector));
        }
        EXPECT_TRUE(waitFor([&] { return operation->refusals.of(c.reason) == refusalsMade; }));
    }
    EXPECT_TRUE(waitFor([&] { return operation->sessionCount.load() == 0; }));
    const std::vector<std::string> lines = stopAndCheck(*operation);
    expectCounted(*operation, c.reason, refusalsMade);
    EXPECT_TRUE(lines.empty()) << "nothing was to be logged: " << lines.front();

    // A new start counts afresh.
    ASSERT_TRUE(operation->start());
    expectCounted(*operation, c.reason, 0);
    stopOperation(*operation);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TcpRefusalCountTest,
    ::testing::Values(RefusalCase{"BadIp", SessionEvent::BadIp},
                      RefusalCase{"BadIpKeptOutOfTheLog", SessionEvent::BadIp, true},
                      RefusalCase{"TooManySessions", SessionEvent::TooManySessions},
                      RefusalCase{"TooManyThreads", SessionEvent::TooManyThreads},
                      RefusalCase{"UnableToResolve", SessionEvent::UnableToResolve},
                      RefusalCase{"UnableToConnect", SessionEvent::UnableToConnect},
                      RefusalCase{"AllocationFault", SessionEvent::AllocationFault}),
    caseName);

class UdpRefusalCountTest : public ::testing::TestWithParam<RefusalCase> {
protected:
    void SetUp() override {
        remote = bindUdp(&remotePort);
        setReceiveTimeout(remote, 10s);
        engine.attach(operation);
        configureUdp(operation, remotePort);
    }

    LoggedEngine engine;
    ForwardingOperation operation;
    Socket remote;
    uint16_t remotePort = 0;
};

TEST_P(UdpRefusalCountTest, EachRefusalIsCountedUnderItsReason) {
    const RefusalCase& c = GetParam();
    engine.logging.enabled.store(c.loggingSkipsBlocked);
    engine.logging.skipBlocked.store(c.loggingSkipsBlocked);
    RefusalCause::configure(operation, c.reason);
    ASSERT_TRUE(operation.start());
    Socket living;
    if (c.reason == SessionEvent::TooManySessions) {
        living = connectedUdp(operation.localPort);
        ASSERT_EQ(living.send("live", 4), 4);
        ASSERT_EQ(receiveDatagram(remote).data, "live");
        ASSERT_TRUE(waitFor([&] { return operation.activeSessions.load() == 1; }));
    }
    {
        RefusalCause cause(c.reason, engine.counters, "zv-udp-session");
        // Every datagram that would make a session is refused again.
        Socket connector = connectedUdp(operation.localPort);
        for (int i = 0; i < refusalsMade; ++i)
            ASSERT_EQ(connector.send("x", 1), 1);
        EXPECT_TRUE(waitFor([&] { return operation.refusals.of(c.reason) == refusalsMade; }));
    }
    stopOperation(operation);
    expectQuiet(operation, engine.counters);
    const std::vector<std::string> lines = engine.finalLines();
    expectCounted(operation, c.reason, refusalsMade);
    EXPECT_TRUE(lines.empty()) << "nothing was to be logged: " << lines.front();

    ASSERT_TRUE(operation.start());
    expectCounted(operation, c.reason, 0);
    stopOperation(operation);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UdpRefusalCountTest,
    ::testing::Values(RefusalCase{"BadIp", SessionEvent::BadIp},
                      RefusalCase{"BadIpKeptOutOfTheLog", SessionEvent::BadIp, true},
                      RefusalCase{"TooManySessions", SessionEvent::TooManySessions},
                      RefusalCase{"TooManyThreads", SessionEvent::TooManyThreads},
                      RefusalCase{"UnableToResolve", SessionEvent::UnableToResolve},
                      RefusalCase{"AllocationFault", SessionEvent::AllocationFault}),
    caseName);

TEST(RefusalCounts, OneCountPerRefusalEventAndNoneForTheOthers) {
    RefusalCounters counters;
    for (size_t i = 0; i < refusalEvents.size(); ++i)
        for (size_t n = 0; n <= i; ++n)
            counters.count(refusalEvents[i]);
    counters.count(SessionEvent::Accepted);
    counters.count(SessionEvent::Ended);
    const RefusalCounts counts = counters.snapshot();
    for (size_t i = 0; i < refusalEvents.size(); ++i) {
        EXPECT_EQ(counts.counts[i], i + 1);
        EXPECT_EQ(counts.of(refusalEvents[i]), i + 1);
    }
    EXPECT_EQ(counts.of(SessionEvent::Accepted), 0u);
    counters.reset();
    for (const SessionEvent event : refusalEvents)
        EXPECT_EQ(counters.of(event), 0u);
}

} // namespace
} // namespace zavrin::test
