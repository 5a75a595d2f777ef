#include "engine/forwarding_operation.h"
#include "platform/clock.h"
#include "platform/thread_start.h"
#include "support/engine_support.h"
#include "support/test_support.h"

#include <algorithm>
#include <atomic>
#include <ostream>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zavrin::test {
namespace {

const std::string accepted = "Session accepted";
const std::string badIp = "Session rejected - bad IP";
const std::string tooManyThreads = "Session rejected - too many threads";
const std::string tooManySessions = "Session rejected - too many sessions";
const std::string unableToResolve = "Session rejected - unable to resolve remote host";
const std::string unableToConnect = "Session rejected - unable to establish remote host connection";
const std::string allocationFault = "Session rejected - allocation fault";
const std::string ended = "Session ended   ";

FilterList listOf(std::vector<IpRange> ranges) {
    return FilterList{std::move(ranges)};
}

using TcpAdmissionTest = TcpEngineTest;

struct FilterCase {
    const char* name;
    std::optional<FilterList> allowList;
    std::optional<FilterList> blockList;
    bool skipBlocked;
    bool admitted;
};

// Shows the case by its name rather than as a dump of its bytes.
void PrintTo(const FilterCase& c, std::ostream* out) {
    *out << c.name;
}

class TcpFilterTest : public TcpAdmissionTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(TcpFilterTest, FilterDecidesAndRefusalIsLoggedUnlessSkipped) {
    const FilterCase& c = GetParam();
    engine.logging.skipBlocked.store(c.skipBlocked);
    auto operation = engine.tcpOperation("127.0.0.1", remotePort);
    operation->applyFilters = true;
    operation->allowList = c.allowList;
    operation->blockList = c.blockList;
    ASSERT_TRUE(operation->start());
    if (c.admitted) {
        SessionEnds ends = openSession(listenPort(*operation), remoteListener);
        EXPECT_TRUE(pingBothWays(ends));
    } else {
        Socket connector = connectTcp(listenPort(*operation));
        EXPECT_TRUE(peerClosed(connector));
        EXPECT_FALSE(acceptWithin(remoteListener, std::chrono::milliseconds(0)).valid());
    }
    EXPECT_TRUE(waitFor([&] { return operation->sessionCount.load() == 0; }));
    const std::vector<std::string> lines = stopAndCheck(*operation);
    EXPECT_EQ(LoggedEngine::countEvent(lines, accepted), c.admitted ? 1u : 0u);
    EXPECT_EQ(LoggedEngine::countEvent(lines, badIp), !c.admitted && !c.skipBlocked ? 1u : 0u);
    EXPECT_EQ(operation->totalSessions.load(), c.admitted ? 1 : 0);
}

const IpRange loopbackNet{ipv4(127, 0, 0, 0), ipv4(127, 255, 255, 255)};
const IpRange loopbackHost{ipv4(127, 0, 0, 1), ipv4(127, 0, 0, 1)};
const IpRange privateNet{ipv4(10, 0, 0, 0), ipv4(10, 255, 255, 255)};

INSTANTIATE_TEST_SUITE_P(
    Cases, TcpFilterTest,
    ::testing::Values(
        FilterCase{"NoLists", std::nullopt, std::nullopt, false, true},
        FilterCase{"EmptyLists", listOf({}), listOf({}), false, true},
        FilterCase{"AllowedRange", listOf({loopbackNet}), std::nullopt, false, true},
        FilterCase{"NotInAllowList", listOf({privateNet}), std::nullopt, false, false},
        FilterCase{"AllowedThenBlocked", listOf({loopbackNet}), listOf({loopbackHost}), false,
                   false},
        FilterCase{"AllowedBlockElsewhere", listOf({loopbackNet}), listOf({privateNet}), false,
                   true},
        FilterCase{"BlockedSkipped", std::nullopt, listOf({loopbackHost}), true, false},
        FilterCase{"NotAllowedSkipped", listOf({privateNet}), std::nullopt, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TcpAdmissionTest, ThousandsOfRefusedConnectorsLeaveNoDescriptorOpen) {
    engine.logging.skipBlocked.store(true);
    auto operation = engine.tcpOperation("127.0.0.1", remotePort);
    operation->applyFilters = true;
    operation->blockList = listOf({loopbackNet});
    ASSERT_TRUE(operation->start());
    const int descriptorsRunning = openDescriptorCount();
    int closed = 0;
    for (int i = 0; i < 2000; ++i) {
        Socket connector = connectTcp(listenPort(*operation));
        ASSERT_TRUE(connector.valid());
        closed += peerClosed(connector) ? 1 : 0;
    }
    EXPECT_EQ(closed, 2000);
    EXPECT_EQ(openDescriptorCount(), descriptorsRunning);
    EXPECT_EQ(operation->threadCount.load(), 1);
    const std::vector<std::string> lines = stopAndCheck(*operation);
    EXPECT_TRUE(lines.empty()) << lines.size() << " lines, first: " << lines.front();
}

TEST_F(TcpAdmissionTest, SessionLimitRefusesUntilASessionEnds) {
    auto operation = engine.tcpOperation("127.0.0.1", remotePort);
    operation->maxSessions = 1;
    ASSERT_TRUE(operation->start());
    const uint16_t port = listenPort(*operation);
    {
        SessionEnds first = openSession(port, remoteListener);
        ASSERT_TRUE(pingBothWays(first));

        Socket second = connectTcp(port);
        EXPECT_TRUE(peerClosed(second));
        EXPECT_TRUE(engine.waitForEvent(tooManySessions));
        EXPECT_EQ(operation->totalSessions.load(), 1);
    }
    EXPECT_TRUE(waitFor([&] { return operation->sessionCount.load() == 0; }));
    {
        SessionEnds third = openSession(port, remoteListener);
        EXPECT_TRUE(pingBothWays(third));
        EXPECT_EQ(operation->totalSessions.load(), 2);
    }
    EXPECT_TRUE(waitFor([&] { return operation->sessionCount.load() == 0; }));
    const std::vector<std::string> lines = stopAndCheck(*operation);
    EXPECT_EQ(LoggedEngine::countEvent(lines, accepted), 2u);
    EXPECT_EQ(LoggedEngine::countEvent(lines, tooManySessions), 1u);
}

TEST_F(TcpAdmissionTest, SetupLimitRefusesTheNextConnector) {
    StalledRemote remote;
    ASSERT_TRUE(remote.valid());
    auto operation = engine.tcpOperation("127.0.0.1", remote.port);
    // Setups count against the session limit too; this one must not be what refuses.
    operation->maxSessions = 2 * maxPendingSetups;
    ASSERT_TRUE(operation->start());
    const uint16_t port = listenPort(*operation);

    // One at a time: a burst would overflow the listen backlog and wait for the kernel's retry.
    std::vector<Socket> connecting;
    for (int i = 1; i <= maxPendingSetups; ++i) {
        connecting.push_back(connectTcp(port));
        ASSERT_TRUE(connecting.back().valid());
        ASSERT_TRUE(waitFor([&] { return engine.counters.pendingSetups.load() == i; }));
    }

    Socket refused = connectTcp(port);
    EXPECT_TRUE(peerClosed(refused));
    EXPECT_TRUE(engine.waitForEvent(tooManyThreads));
    EXPECT_EQ(engine.counters.pendingSetups.load(), maxPendingSetups);
    EXPECT_EQ(operation->totalSessions.load(), 0);

    remote.refuse();
    EXPECT_TRUE(waitFor([&] { return engine.counters.pendingSetups.load() == 0; },
                        std::chrono::seconds(90)));
    for (const Socket& connector : connecting)
        EXPECT_TRUE(peerClosed(connector));
    connecting.clear();
    refused.close();
    const std::vector<std::string> lines = stopAndCheck(*operation);
    EXPECT_EQ(LoggedEngine::countEvent(lines, tooManyThreads), 1u);
    EXPECT_EQ(LoggedEngine::countEvent(lines, unableToConnect),
              static_cast<size_t>(maxPendingSetups));
    EXPECT_EQ(LoggedEngine::countEvent(lines, accepted), 0u);
    EXPECT_EQ(operation->totalSessions.load(), 0);
}

// Connectors that arrive while earlier ones are still connecting to a slow remote take the
// places those will fill: established sessions and setups together stay within maxSessions.
TEST_F(TcpAdmissionTest, SessionLimitCountsSetupsThatAreStillConnecting) {
    constexpr int limit = 5;
    constexpr int connectorCount = 50;
    StalledRemote remote;
    ASSERT_TRUE(remote.valid());
    auto operation = engine.tcpOperation("127.0.0.1", remote.port);
    operation->maxSessions = limit;
    ASSERT_TRUE(operation->start());
    const uint16_t port = listenPort(*operation);

    std::atomic<bool> sampling{true};
    std::atomic<int32_t> most{0};
    std::thread sampler([&] {
        while (sampling.load()) {
            // Sessions first: a setup that completes in between is then counted at most once.
            const int32_t held =
                operation->sessionCount.load() + operation->setupsInProgress.load();
            most.store(std::max(most.load(), held));
            sleepMs(1);
        }
    });
    std::vector<Socket> connectors;
    for (int i = 0; i < connectorCount; ++i) {
        connectors.push_back(connectTcp(port));
        ASSERT_TRUE(connectors.back().valid());
    }
    EXPECT_TRUE(engine.waitForEvent(tooManySessions, connectorCount - limit));

    // The remote takes one connection every 200 ms, until the admitted setups are done.
    std::vector<Socket> taken;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (engine.counters.pendingSetups.load() > 0 &&
           std::chrono::steady_clock::now() < deadline) {
        Socket connection = acceptWithin(remote.listener, std::chrono::milliseconds(200));
        if (connection.valid())
            taken.push_back(std::move(connection));
        sleepMs(200);
    }
    sampling.store(false);
    sampler.join();
    EXPECT_EQ(engine.counters.pendingSetups.load(), 0);
    EXPECT_LE(most.load(), limit);
    EXPECT_LE(operation->totalSessions.load(), limit);

    connectors.clear();
    taken.clear();
    remote.refuse();
    EXPECT_TRUE(waitFor([&] { return operation->sessionCount.load() == 0; }));
    const std::vector<std::string> lines = stopAndCheck(*operation);
    EXPECT_EQ(LoggedEngine::countEvent(lines, tooManySessions),
              static_cast<size_t>(connectorCount - limit));
    EXPECT_EQ(LoggedEngine::countEvent(lines, accepted) +
                  LoggedEngine::countEvent(lines, unableToConnect),
              static_cast<size_t>(limit));
}

struct ThreadRefusalCase {
    const char* name;
    const char* thread;
    int letThrough; // starts of that thread that still succeed
    std::string expectedEvent;
    bool remoteConnects;
};

// Shows the case by its name rather than as a dump of its bytes.
void PrintTo(const ThreadRefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class TcpThreadRefusalTest : public TcpAdmissionTest,
                             public ::testing::WithParamInterface<ThreadRefusalCase> {};

// Without a thread for the setup or for the pump it starts, the connector is refused: it is not
// announced, not counted, and nothing it sends is relayed.
TEST_P(TcpThreadRefusalTest, ConnectorIsRefusedAndNothingIsCountedOrRelayed) {
    const ThreadRefusalCase& c = GetParam();
    auto operation = engine.tcpOperation("127.0.0.1", remotePort);
    ASSERT_TRUE(operation->start());
    const uint16_t port = listenPort(*operation);
    {
        ThreadStartRefusal refusal(c.thread, c.letThrough);
        Socket connector = connectTcp(port);
        ASSERT_TRUE(connector.valid());
        ASSERT_TRUE(sendAll(connector, "early", 5));
        if (c.remoteConnects) {
            Socket remote = acceptWithin(remoteListener);
            ASSERT_TRUE(remote.valid());
            setReceiveTimeout(remote, std::chrono::seconds(10));
            EXPECT_EQ(receiveExactly(remote, 1), "") << "relayed without a session";
        }
        EXPECT_TRUE(peerClosed(connector));
        EXPECT_TRUE(engine.waitForEvent(c.expectedEvent));
        EXPECT_TRUE(waitFor([&] { return operation->threadCount.load() == 1; }));
    }
    EXPECT_EQ(operation->totalSessions.load(), 0);
    EXPECT_EQ(operation->activeSessions.load(), 0);
    EXPECT_EQ(operation->sessionCount.load(), 0);
    EXPECT_EQ(engine.counters.sessionCount.load(), 0);
    EXPECT_EQ(operation->bytesFromConnectors.load(), 0.0);
    {
        SessionEnds ends = openSession(port, remoteListener);
        EXPECT_TRUE(pingBothWays(ends));
    }
    EXPECT_TRUE(waitFor([&] { return operation->sessionCount.load() == 0; }));
    const std::vector<std::string> lines = stopAndCheck(*operation);
    EXPECT_EQ(LoggedEngine::countEvent(lines, c.expectedEvent), 1u);
    EXPECT_EQ(LoggedEngine::countEvent(lines, accepted), 1u) << "only the later connector";
    EXPECT_EQ(LoggedEngine::countEvent(lines, ended), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TcpThreadRefusalTest,
    ::testing::Values(ThreadRefusalCase{"NoSetupThread", "zv-tcp-setup", 0, allocationFault, false},
                      ThreadRefusalCase{"NoPumpThread", "zv-tcp-pump", 0, tooManyThreads, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Other operations' threads count against the same budget; they are stood in for here by
// raising the application's count.
TEST_F(TcpAdmissionTest, ThreadBudgetRefusesUntilThreadsEnd) {
    auto operation = engine.tcpOperation("127.0.0.1", remotePort);
    ASSERT_TRUE(operation->start());
    const uint16_t port = listenPort(*operation);
    engine.counters.threadCount.fetch_add(threadBudget - 1); // with the listener: the budget
    {
        Socket refused = connectTcp(port);
        EXPECT_TRUE(peerClosed(refused));
        EXPECT_TRUE(engine.waitForEvent(tooManyThreads));
    }
    engine.counters.threadCount.fetch_sub(threadBudget - 1);
    {
        SessionEnds ends = openSession(port, remoteListener);
        EXPECT_TRUE(pingBothWays(ends));
    }
    EXPECT_TRUE(waitFor([&] { return operation->sessionCount.load() == 0; }));
    const std::vector<std::string> lines = stopAndCheck(*operation);
    EXPECT_EQ(LoggedEngine::countEvent(lines, tooManyThreads), 1u);
    EXPECT_EQ(LoggedEngine::countEvent(lines, accepted), 1u);
}

// Running out of descriptors is a passing shortage: the operation keeps listening and admits
// connectors again once descriptors are free. Without a descriptor to spare, the connectors that
// arrive meanwhile wait in the listen queue (the listener accepts only once it can), and each
// gets its session once descriptors are back; none is refused for a shortage that has passed.
TEST_F(TcpAdmissionTest, ListenerOutlivesAShortageOfDescriptors) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs a process without descriptors to spare; UndefinedBehaviorSanitizer "
                    "checks memory through a pipe and misreports then";
#endif
    auto operation = engine.tcpOperation("127.0.0.1", remotePort);
    ASSERT_TRUE(operation->start());
    const uint16_t port = listenPort(*operation);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    Socket first = Socket::tcp();
    Socket second = Socket::tcp();
    ASSERT_TRUE(first.valid() && second.valid());

    rlimit none = saved;
    none.rlim_cur = 0; // no new descriptor; the open ones keep working
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    const bool firstConnected = first.connect({loopback(), port}).ok();
    const bool secondConnected = second.connect({loopback(), port}).ok();
    sleepMs(300);
    const bool stillRunning = operation->running.load();
    const int32_t sessionsDuringShortage = operation->totalSessions.load();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_TRUE(firstConnected);
    EXPECT_TRUE(secondConnected);
    EXPECT_TRUE(stillRunning);
    EXPECT_EQ(sessionsDuringShortage, 0);
    // The two queued connectors may be set up in either order (several loops accept): each
    // remote side is matched to its connector by what arrives on it.
    std::vector<Socket> remotes;
    for (int i = 0; i < 2; ++i) {
        remotes.push_back(acceptWithin(remoteListener));
        ASSERT_TRUE(remotes.back().valid());
        setReceiveTimeout(remotes.back(), std::chrono::seconds(10));
    }
    ASSERT_TRUE(sendAll(first, "1", 1));
    pollfd arrived[2] = {{remotes[0].fd(), POLLIN, 0}, {remotes[1].fd(), POLLIN, 0}};
    ASSERT_EQ(::poll(arrived, 2, 10000), 1) << "the first connector's byte went nowhere";
    const size_t firstRemote = (arrived[0].revents & POLLIN) ? 0 : 1;
    EXPECT_EQ(receiveExactly(remotes[firstRemote], 1), "1");
    std::vector<SessionEnds> sessions;
    sessions.push_back({std::move(first), std::move(remotes[firstRemote])});
    sessions.push_back({std::move(second), std::move(remotes[1 - firstRemote])});
    for (SessionEnds& ends : sessions) {
        setReceiveTimeout(ends.connector, std::chrono::seconds(10));
        EXPECT_TRUE(pingBothWays(ends));
    }
    sessions.clear();
    EXPECT_TRUE(waitFor([&] { return operation->sessionCount.load() == 0; }));
    const std::vector<std::string> lines = stopAndCheck(*operation);
    EXPECT_EQ(LoggedEngine::countEvent(lines, "Session rejected - unable to create new socket"),
              0u);
    EXPECT_EQ(LoggedEngine::countEvent(lines, accepted), 2u);
}

struct SetupFailureCase {
    const char* name;
    std::string remoteHost;
    bool remoteListens;
    std::string expectedEvent;
};

// Shows the case by its name rather than as a dump of its bytes.
void PrintTo(const SetupFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class TcpSetupFailureTest : public TcpAdmissionTest,
                            public ::testing::WithParamInterface<SetupFailureCase> {};

TEST_P(TcpSetupFailureTest, ConnectorIsClosedAndNothingIsCounted) {
    const SetupFailureCase& c = GetParam();
    const uint16_t port = c.remoteListens ? remotePort : unusedTcpPort();
    auto operation = engine.tcpOperation(c.remoteHost, port);
    ASSERT_TRUE(operation->start());
    {
        Socket connector = connectTcp(listenPort(*operation));
        ASSERT_TRUE(connector.valid());
        EXPECT_TRUE(peerClosed(connector));
        EXPECT_TRUE(engine.waitForEvent(c.expectedEvent));
    }
    EXPECT_TRUE(waitFor([&] { return engine.counters.pendingSetups.load() == 0; }));
    EXPECT_EQ(operation->totalSessions.load(), 0);
    EXPECT_EQ(operation->activeSessions.load(), 0);
    const std::vector<std::string> lines = stopAndCheck(*operation);
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(LoggedEngine::countEvent(lines, c.expectedEvent), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TcpSetupFailureTest,
    ::testing::Values(SetupFailureCase{"RemoteRefuses", "127.0.0.1", false, unableToConnect},
                      SetupFailureCase{"UnresolvableName", "no-such-host.invalid", true,
                                       unableToResolve}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zavrin::test
