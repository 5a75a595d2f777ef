#include "engine/engine_counters.h"
#include "engine/forwarding_operation.h"
#include "engine/udp_forwarding.h"
#include "engine/udp_session.h"
#include "support/test_support.h"
#include "support/udp_support.h"

#include <cerrno>
#include <chrono>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace zavrin::test {
namespace {

using namespace std::chrono_literals;

const std::string accepted = "Session accepted";
const std::string ended = "Session ended   ";
const std::string tooManySessions = "Session rejected - too many sessions";
const std::string badIp = "Session rejected - bad IP";

// A running UDP operation forwarding 127.0.0.1:localPort to a remote socket of the test.
class UdpSessionTest : public UdpOperationTest {
protected:
    // The first datagram goes out before its session is counted; wait for the count.
    bool waitForSessions(int32_t count) {
        return waitFor([&] { return operation.activeSessions.load() == count; });
    }
};

TEST_F(UdpSessionTest, OneSessionPerConnectorAddressAndPortAndRepliesReachTheirConnector) {
    ASSERT_TRUE(operation.start());
    uint16_t portA = 0, portB = 0;
    Socket connectorA = connectedUdp(operation.localPort, &portA);
    Socket connectorB = connectedUdp(operation.localPort, &portB);

    ASSERT_EQ(connectorA.send("a1", 2), 2);
    Datagram first = receiveDatagram(remote);
    ASSERT_EQ(first.data, "a1");
    ASSERT_EQ(connectorA.send("a2", 2), 2);
    Datagram second = receiveDatagram(remote);
    ASSERT_EQ(second.data, "a2");
    EXPECT_EQ(second.source, first.source) << "the second datagram must reuse the session";
    EXPECT_TRUE(waitForSessions(1));

    ASSERT_EQ(connectorB.send("b1", 2), 2);
    Datagram third = receiveDatagram(remote);
    ASSERT_EQ(third.data, "b1");
    EXPECT_NE(third.source, first.source) << "another connector port needs its own session";
    EXPECT_TRUE(waitForSessions(2));
    EXPECT_EQ(operation.totalSessions.load(), 2);
    EXPECT_EQ(operation.activeSessions.load(), 2);

    // Replies go back through the session they arrive on, to its own connector.
    ASSERT_EQ(remote.sendTo("to-b", 4, third.source), 4);
    ASSERT_EQ(remote.sendTo("to-a", 4, first.source), 4);
    Datagram atB = receiveDatagram(connectorB);
    Datagram atA = receiveDatagram(connectorA);
    EXPECT_EQ(atB.data, "to-b");
    EXPECT_EQ(atA.data, "to-a");
    EXPECT_EQ(atA.source, (SocketAddress{loopback(), operation.localPort}));

    EXPECT_EQ(operation.bytesFromConnectors.load(), 6.0);
    EXPECT_EQ(operation.bytesFromRemote.load(), 8.0);
    EXPECT_TRUE(harness.waitForEvent(accepted, 2));
    EXPECT_EQ(harness.countEvent(accepted), 2u);
    const std::vector<std::string> lines = harness.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], accepted + "|127.0.0.1|" + std::to_string(portA) + "|UDP");
}

TEST_F(UdpSessionTest, SilentSessionEndsAfterItsTimeoutWithOneEndedLine) {
    operation.udpTimeoutMs = 1000;
    ASSERT_TRUE(operation.start());
    Socket connector = connectedUdp(operation.localPort);

    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(connector.send("x", 1), 1);
    ASSERT_EQ(receiveDatagram(remote).data, "x");
    ASSERT_TRUE(waitForSessions(1));
    ASSERT_TRUE(waitFor([&] { return operation.activeSessions.load() == 0; }));
    const auto elapsed = std::chrono::steady_clock::now() - sent;
    // Ends only once more than the timeout has passed in 100 ms steps (about 1100 ms).
    EXPECT_GE(elapsed, 1000ms);
    EXPECT_TRUE(harness.waitForEvent(ended, 1));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(harness.countEvent(ended), 1u);
    EXPECT_TRUE(operation.udpSessions.empty());
    EXPECT_TRUE(operation.running.load());
}

// Traffic in either direction keeps a session alive: it sets the session's idle time back to 0.
// The test watches the session's own idle time rather than the clock, so a busy machine that
// wakes it late cannot make its datagram come after the end; the timeout is far beyond any wait.
enum class KeepAlive { FromRemote, FromConnector };

const char* keepAliveName(KeepAlive side) {
    return side == KeepAlive::FromRemote ? "FromRemote" : "FromConnector";
}
void PrintTo(KeepAlive side, std::ostream* out) {
    *out << keepAliveName(side);
}

class UdpIdleResetTest : public UdpSessionTest, public ::testing::WithParamInterface<KeepAlive> {};

TEST_P(UdpIdleResetTest, DatagramResetsTheIdleTime) {
    operation.udpTimeoutMs = 120'000;
    ASSERT_TRUE(operation.start());
    Socket connector = connectedUdp(operation.localPort);
    ASSERT_EQ(connector.send("x", 1), 1);
    Datagram first = receiveDatagram(remote);
    ASSERT_EQ(first.data, "x");
    ASSERT_TRUE(waitForSessions(1));
    const auto idleMs = [&] {
        std::lock_guard lock(operation.udpSessionsLock);
        return operation.udpSessions.empty() ? -1 : operation.udpSessions.front()->idleMs.load();
    };

    // Its timer has counted three seconds of silence; then one datagram.
    constexpr int32_t silentMs = 3000;
    ASSERT_TRUE(waitFor([&] { return idleMs() >= silentMs; }));
    if (GetParam() == KeepAlive::FromRemote) {
        ASSERT_EQ(remote.sendTo("r", 1, first.source), 1);
        ASSERT_EQ(receiveDatagram(connector).data, "r");
    } else {
        ASSERT_EQ(connector.send("y", 1), 1);
        ASSERT_EQ(receiveDatagram(remote).data, "y");
    }
    // Without the reset the idle time would only grow from there; with it, it stays below for
    // three seconds, far longer than this look can be late.
    EXPECT_TRUE(waitFor([&] {
        const int32_t idle = idleMs();
        return idle >= 0 && idle < silentMs;
    })) << "the datagram must reset idleMs";
    EXPECT_EQ(operation.activeSessions.load(), 1);
    EXPECT_EQ(harness.countEvent(ended), 0u);
}

INSTANTIATE_TEST_SUITE_P(BothDirections, UdpIdleResetTest,
                         ::testing::Values(KeepAlive::FromRemote, KeepAlive::FromConnector),
                         [](const auto& info) { return std::string(keepAliveName(info.param)); });

TEST_F(UdpSessionTest, SessionLimitDropsTheDatagramButCountsItsBytes) {
    operation.maxSessions = 1;
    ASSERT_TRUE(operation.start());
    Socket first = connectedUdp(operation.localPort);
    Socket second = connectedUdp(operation.localPort);

    ASSERT_EQ(first.send("1234", 4), 4);
    ASSERT_EQ(receiveDatagram(remote).data, "1234");
    ASSERT_TRUE(waitForSessions(1));
    ASSERT_EQ(second.send("123456789", 9), 9);
    EXPECT_TRUE(harness.waitForEvent(tooManySessions, 1));
    EXPECT_EQ(operation.bytesFromConnectors.load(), 13.0);
    EXPECT_EQ(operation.totalSessions.load(), 1);

    // Nothing of the refused datagram reached the remote side; the next one of the live
    // session still does.
    ASSERT_EQ(first.send("next", 4), 4);
    EXPECT_EQ(receiveDatagram(remote).data, "next");
}

// A change in place while sessions run: the live session goes on, the next connector meets the
// new limit, and a connector the new block list names is refused; the engine threads read the
// new values through the live configuration while this thread writes them.
TEST_F(UdpSessionTest, ValuesChangedInPlaceTakeEffectForNewSessionsAndKeepTheLiveOnes) {
    operation.maxSessions = 2;
    ASSERT_TRUE(operation.start());
    Socket first = connectedUdp(operation.localPort);
    ASSERT_EQ(first.send("one", 3), 3);
    ASSERT_EQ(receiveDatagram(remote).data, "one");
    ASSERT_TRUE(waitForSessions(1));

    OperationConfig changed = operation.config();
    changed.maxSessions = 1;
    ASSERT_TRUE(changeableInPlace(operation.config(), changed));
    operation.maxSessions = changed.maxSessions;
    operation.live.set(operation.config());

    Socket second = connectedUdp(operation.localPort);
    ASSERT_EQ(second.send("two", 3), 3);
    EXPECT_TRUE(harness.waitForEvent(tooManySessions, 1));
    ASSERT_EQ(first.send("again", 5), 5);
    EXPECT_EQ(receiveDatagram(remote).data, "again") << "the live session went on";
    EXPECT_EQ(operation.activeSessions.load(), 1);

    // What keeps the listener does not change in place.
    OperationConfig moved = operation.config();
    moved.localPort = static_cast<uint16_t>(operation.localPort + 1);
    EXPECT_FALSE(changeableInPlace(operation.config(), moved));
    OperationConfig relayed = operation.config();
    relayed.forwardIcmp = !relayed.forwardIcmp;
    EXPECT_FALSE(changeableInPlace(operation.config(), relayed));
}

struct FilterCase {
    const char* name;
    bool skipBlocked;
    size_t expectedLines;
};

// Shows the case by its name rather than as a dump of its bytes.
void PrintTo(const FilterCase& c, std::ostream* out) {
    *out << c.name;
}

class UdpFilterTest : public UdpSessionTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(UdpFilterTest, RefusedConnectorGetsNoSession) {
    harness.logging.skipBlocked.store(GetParam().skipBlocked);
    operation.applyFilters = true;
    operation.blockList = FilterList{{IpRange{ipv4(127, 0, 0, 2), ipv4(127, 0, 0, 2)}}};
    ASSERT_TRUE(operation.start());
    Socket blocked = Socket::udp();
    ASSERT_TRUE(blocked.bind({ipv4(127, 0, 0, 2), 0}).ok());
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(blocked.sendTo("blocked", 7, {loopback(), operation.localPort}), 7);

    // An allowed connector afterwards proves the earlier datagrams have been handled.
    Socket allowed = connectedUdp(operation.localPort);
    ASSERT_EQ(allowed.send("x", 1), 1);
    ASSERT_EQ(receiveDatagram(remote).data, "x");
    EXPECT_TRUE(harness.waitForEvent(accepted, 1));
    EXPECT_EQ(harness.countEvent(badIp), GetParam().expectedLines);
    EXPECT_EQ(operation.totalSessions.load(), 1);
    EXPECT_EQ(operation.bytesFromConnectors.load(), 1.0) << "refused datagrams are not counted";
}

INSTANTIATE_TEST_SUITE_P(SkipBlocked, UdpFilterTest,
                         ::testing::Values(FilterCase{"Logged", false, 3},
                                           FilterCase{"Skipped", true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UdpSessionTest, ThreadBudgetRefusesNewSessions) {
    ASSERT_TRUE(operation.start());
    // As if 1500 more threads ran: the budget is exhausted.
    harness.counters.threadCount.fetch_add(threadBudget);
    Socket connector = connectedUdp(operation.localPort);
    ASSERT_EQ(connector.send("x", 1), 1);
    EXPECT_TRUE(harness.waitForEvent("Session rejected - too many threads", 1));
    harness.counters.threadCount.fetch_sub(threadBudget);
    EXPECT_EQ(operation.totalSessions.load(), 0);

    // The next datagram of the same connector tries again.
    ASSERT_EQ(connector.send("y", 1), 1);
    EXPECT_EQ(receiveDatagram(remote).data, "y");
}

struct ToConnectorCase {
    const char* name;
    bool bounce;
    const char* remoteHost;
};

// Shows the case by its name rather than as a dump of its bytes.
void PrintTo(const ToConnectorCase& c, std::ostream* out) {
    *out << c.name;
}

class UdpToConnectorTest : public UdpSessionTest,
                           public ::testing::WithParamInterface<ToConnectorCase> {};

TEST_P(UdpToConnectorTest, SessionGoesToTheConnectorsOwnAddress) {
    operation.bounce = GetParam().bounce;
    operation.remoteHost = GetParam().remoteHost;
    ASSERT_TRUE(operation.start());
    Socket connector = connectedUdp(operation.localPort);
    ASSERT_EQ(connector.send("own", 3), 3);
    // The connector is on 127.0.0.1, where the remote socket listens on remotePort.
    EXPECT_EQ(receiveDatagram(remote).data, "own");
}

INSTANTIATE_TEST_SUITE_P(Cases, UdpToConnectorTest,
                         ::testing::Values(ToConnectorCase{"Bounce", true, "192.0.2.1"},
                                           ToConnectorCase{"BlankRemoteHost", false, " \t "}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UdpSessionTest, StopEndsLiveSessionsPromptlyAndRestoresEverything) {
    const int32_t threadsBefore = harness.counters.threadCount.load();
    ASSERT_TRUE(operation.start());
    std::vector<Socket> connectors;
    for (int i = 0; i < 3; ++i) {
        connectors.push_back(connectedUdp(operation.localPort));
        ASSERT_EQ(connectors.back().send("x", 1), 1);
        ASSERT_EQ(receiveDatagram(remote).data, "x");
    }
    ASSERT_TRUE(waitForSessions(3));

    const auto start = std::chrono::steady_clock::now();
    operation.stop();
    ASSERT_FALSE(operation.running.load());
    // Each timer notices the request within one 100 ms step, where the sessions' own timeout
    // would take a minute; the bound leaves room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_FALSE(operation.running.load());
    EXPECT_EQ(operation.threadCount.load(), 0);
    EXPECT_EQ(harness.counters.threadCount.load(), threadsBefore);
    EXPECT_EQ(harness.counters.sessionCount.load(), 0);
    EXPECT_EQ(operation.totalSessions.load(), 3);
    EXPECT_EQ(operation.bytesFromConnectors.load(), 3.0);
    EXPECT_FALSE(operation.listenSocket.valid());
    EXPECT_TRUE(harness.waitForEvent(ended, 3));
    connectors.clear();
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore + 1) << "only the remote socket is open";
}

TEST_F(UdpSessionTest, PortUnreachableFromAConnectorDoesNotStopTheOperation) {
    ASSERT_TRUE(operation.start());
    Datagram fromGone;
    {
        Socket gone = connectedUdp(operation.localPort);
        ASSERT_EQ(gone.send("x", 1), 1);
        fromGone = receiveDatagram(remote);
        ASSERT_EQ(fromGone.data, "x");
    }
    // The connector's port is closed now: these replies come back as port-unreachable errors
    // about datagrams the listening socket sent.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(remote.sendTo("late", 4, fromGone.source), 4);
    ASSERT_TRUE(waitFor([&] { return operation.bytesFromRemote.load() == 12.0; }));

    Socket other = connectedUdp(operation.localPort);
    ASSERT_EQ(other.send("still", 5), 5);
    Datagram datagram = receiveDatagram(remote);
    EXPECT_EQ(datagram.data, "still");
    ASSERT_EQ(remote.sendTo("back", 4, datagram.source), 4);
    EXPECT_EQ(receiveDatagram(other).data, "back");
    EXPECT_TRUE(operation.running.load());
}

TEST_F(UdpSessionTest, EmptyDatagramOpensASession) {
    ASSERT_TRUE(operation.start());
    Socket connector = connectedUdp(operation.localPort);
    ASSERT_EQ(connector.send("", 0), 0);
    EXPECT_TRUE(harness.waitForEvent(accepted, 1));
    EXPECT_EQ(operation.totalSessions.load(), 1);
}

TEST_F(UdpSessionTest, BusyPortFailsToStartAndLeavesNothingOpen) {
    uint16_t busyPort = 0;
    Socket busy = bindUdp(&busyPort);
    operation.localPort = busyPort;
    EXPECT_FALSE(operation.start());
    EXPECT_FALSE(operation.running.load());
    EXPECT_FALSE(operation.listenSocket.valid());
    EXPECT_EQ(operation.threadCount.load(), 0);
    busy.close();
}

TEST(UdpListenerReceiveError, OnlyConnectionResetAndRefusedAreRetried) {
    EXPECT_TRUE(isConnectorResetError(ECONNREFUSED));
    EXPECT_TRUE(isConnectorResetError(ECONNRESET));
    EXPECT_FALSE(isConnectorResetError(EBADF));
    EXPECT_FALSE(isConnectorResetError(EINVAL));
    EXPECT_FALSE(isConnectorResetError(0));
}

} // namespace
} // namespace zavrin::test
