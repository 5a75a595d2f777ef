#include "engine/forwarding_operation.h"
#include "support/engine_support.h"
#include "support/test_support.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zavrin::test {
namespace {

using TcpLifecycleTest = TcpEngineTest;

TEST_F(TcpLifecycleTest, StopEndsLiveSessionsAndClosesEverySocket) {
    auto operation = engine.tcpOperation("127.0.0.1", remotePort);
    ASSERT_TRUE(operation->start());
    const uint16_t port = listenPort(*operation);
    std::vector<SessionEnds> sessions;
    for (int i = 0; i < 3; ++i) {
        sessions.push_back(openSession(port, remoteListener));
        ASSERT_TRUE(pingBothWays(sessions.back()));
    }
    EXPECT_EQ(operation->sessionCount.load(), 3);
    EXPECT_EQ(engine.counters.sessionCount.load(), 3);
    // The listener and two pumps per session; each setup's thread goes on as one of them, so
    // its thread is counted once and the setup no longer.
    EXPECT_TRUE(waitFor([&] { return operation->threadCount.load() == 1 + 3 * 2; }));
    EXPECT_EQ(engine.counters.pendingSetups.load(), 0);
    EXPECT_EQ(operation->setupsInProgress.load(), 0);

    stopOperation(*operation);
    expectQuiet(*operation, engine.counters);
    for (const SessionEnds& ends : sessions) {
        EXPECT_TRUE(peerClosed(ends.connector));
        EXPECT_TRUE(peerClosed(ends.remote));
    }
    sessions.clear();
    EXPECT_FALSE(connectTcp(port).valid());
    EXPECT_EQ(operation->totalSessions.load(), 3);
    const std::vector<std::string> lines = stopAndCheck(*operation);
    EXPECT_EQ(LoggedEngine::countEvent(lines, "Session accepted"), 3u);
    EXPECT_EQ(LoggedEngine::countEvent(lines, "Session ended   "), 3u);
}

// A connect that completes while the operation is being stopped: its session is ended at once and
// never announced.
TEST_F(TcpLifecycleTest, SetupCompletingDuringStopIsClosedWithoutAcceptedEvent) {
    StalledRemote remote;
    ASSERT_TRUE(remote.valid());
    auto operation = engine.tcpOperation("127.0.0.1", remote.port);
    ASSERT_TRUE(operation->start());
    const uint16_t port = listenPort(*operation);
    Socket connector = connectTcp(port);
    ASSERT_TRUE(connector.valid());
    ASSERT_TRUE(waitFor([&] { return engine.counters.pendingSetups.load() == 1; }));

    // What the window does first when it hands the operation to its stop worker.
    operation->stopping.store(true);
    Socket filler = remote.acceptFiller();
    Socket late = acceptWithin(remote.listener, std::chrono::seconds(30));
    ASSERT_TRUE(late.valid());
    EXPECT_TRUE(peerClosed(late));
    EXPECT_TRUE(peerClosed(connector));
    EXPECT_TRUE(waitFor([&] { return engine.counters.pendingSetups.load() == 0; }));
    stopOperation(*operation);

    expectQuiet(*operation, engine.counters);
    late.close();
    filler.close();
    connector.close();
    remote.refuse();
    const std::vector<std::string> lines = stopAndCheck(*operation);
    EXPECT_EQ(LoggedEngine::countEvent(lines, "Session accepted"), 0u);
}

// A stop does not wait for its setups' connects: it ends them, as setups of a stopping operation
// (no event of their own), and the connectors are closed.
TEST_F(TcpLifecycleTest, StopEndsItsSetupsInProgressAtOnce) {
    StalledRemote remote;
    ASSERT_TRUE(remote.valid());
    auto operation = engine.tcpOperation("127.0.0.1", remote.port);
    ASSERT_TRUE(operation->start());
    const uint16_t port = listenPort(*operation);
    std::vector<Socket> connectors;
    for (int i = 1; i <= 3; ++i) {
        connectors.push_back(connectTcp(port));
        ASSERT_TRUE(connectors.back().valid());
        ASSERT_TRUE(waitFor([&] { return engine.counters.pendingSetups.load() == i; }));
    }

    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        stopOperation(*operation);
        stopped.store(true);
    });
    // The system would retry the handshakes for about two minutes; the stop is done long before.
    EXPECT_TRUE(waitFor([&] { return stopped.load(); }, std::chrono::seconds(5)));
    stopper.join();
    for (const Socket& connector : connectors)
        EXPECT_TRUE(peerClosed(connector));
    expectQuiet(*operation, engine.counters);
    connectors.clear();
    remote.refuse();
    const std::vector<std::string> lines = stopAndCheck(*operation);
    EXPECT_EQ(LoggedEngine::countEvent(lines, "Session accepted"), 0u);
    EXPECT_EQ(LoggedEngine::countEvent(
                  lines, "Session rejected - unable to establish remote host connection"),
              0u);
}

class TcpBusyPortTest : public TcpLifecycleTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TcpBusyPortTest, StartOnAPortInUseFailsAndLeavesNothingRunning) {
    const bool blockerReusesAddress = GetParam();
    Socket blocker = Socket::tcp();
    int one = 1;
    if (blockerReusesAddress)
        setsockopt(blocker.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ASSERT_TRUE(blocker.bind({loopback(), 0}).ok());
    ASSERT_TRUE(blocker.listen(4).ok());
    SocketAddress bound;
    ASSERT_TRUE(blocker.localAddress(&bound).ok());

    auto operation = engine.tcpOperation("127.0.0.1", remotePort);
    operation->localPort = bound.port;
    EXPECT_FALSE(operation->start());
    EXPECT_FALSE(operation->running.load());
    EXPECT_FALSE(operation->starting.load());
    EXPECT_EQ(operation->threadCount.load(), 0);
    EXPECT_EQ(engine.counters.threadCount.load(), 0);
    blocker.close();
    stopAndCheck(*operation);
}

INSTANTIATE_TEST_SUITE_P(BlockerReusesAddress, TcpBusyPortTest, ::testing::Bool());

// A burst of connectors must wait in the listen queue, not overflow it: an overflowing queue drops
// the handshakes of ordinary clients, which then wait for their SYN retries.
TEST_F(TcpLifecycleTest, ListenQueueIsAsDeepAsTheSystemAllows) {
    auto operation = engine.tcpOperation("127.0.0.1", remotePort);
    ASSERT_TRUE(operation->start());
    int systemLimit = SOMAXCONN;
    std::ifstream("/proc/sys/net/core/somaxconn") >> systemLimit;
    tcp_info info{};
    socklen_t length = sizeof info;
    ASSERT_EQ(
        getsockopt(operation->listenSocket.socket().fd(), IPPROTO_TCP, TCP_INFO, &info, &length),
        0);
    // For a listening socket the kernel reports the queue's limit here.
    EXPECT_EQ(info.tcpi_sacked, static_cast<uint32_t>(std::min(SOMAXCONN, systemLimit)));
    stopAndCheck(*operation);
}

TEST_F(TcpLifecycleTest, StartWhileRunningChangesNothing) {
    auto operation = engine.tcpOperation("127.0.0.1", remotePort);
    ASSERT_TRUE(operation->start());
    const uint16_t port = listenPort(*operation);
    {
        SessionEnds ends = openSession(port, remoteListener);
        ASSERT_TRUE(pingBothWays(ends));
    }
    // The pumps lower their thread counts a moment after the session count.
    ASSERT_TRUE(waitFor([&] { return operation->threadCount.load() == 1; }));
    EXPECT_TRUE(operation->start());
    EXPECT_EQ(listenPort(*operation), port);
    EXPECT_EQ(operation->threadCount.load(), 1);
    EXPECT_EQ(operation->totalSessions.load(), 1);
    EXPECT_EQ(operation->bytesFromConnectors.load(), 4.0);
    EXPECT_EQ(operation->bytesFromRemote.load(), 4.0);
    stopAndCheck(*operation);
}

// The stopped sessions leave their connections in TIME_WAIT on the operation's port.
TEST_F(TcpLifecycleTest, RestartAfterStopBindsTheSamePortAndResetsTotals) {
    auto operation = engine.tcpOperation("127.0.0.1", remotePort);
    ASSERT_TRUE(operation->start());
    operation->localPort = listenPort(*operation);
    {
        SessionEnds ends = openSession(operation->localPort, remoteListener);
        ASSERT_TRUE(pingBothWays(ends));
        stopOperation(*operation);
        EXPECT_TRUE(peerClosed(ends.connector));
    }
    ASSERT_TRUE(operation->start());
    EXPECT_EQ(operation->totalSessions.load(), 0);
    EXPECT_EQ(operation->bytesFromConnectors.load(), 0.0);
    EXPECT_EQ(operation->bytesFromRemote.load(), 0.0);
    {
        SessionEnds ends = openSession(operation->localPort, remoteListener);
        EXPECT_TRUE(pingBothWays(ends));
    }
    const std::vector<std::string> lines = stopAndCheck(*operation);
    EXPECT_EQ(LoggedEngine::countEvent(lines, "Session accepted"), 2u);
    EXPECT_EQ(LoggedEngine::countEvent(lines, "Session ended   "), 2u);
}

TEST_F(TcpLifecycleTest, StopWhenNotRunningReturnsAndClearsStopping) {
    auto operation = engine.tcpOperation("127.0.0.1", remotePort);
    operation->stopping.store(true);
    operation->stop();
    EXPECT_FALSE(operation->running.load());
    EXPECT_FALSE(operation->stopping.load());
    stopAndCheck(*operation);
}

TEST_F(TcpLifecycleTest, CreateAndDestroyWithoutStartClosesNothing) {
    remoteListener.close();
    const int before = openDescriptorCount();
    { auto operation = engine.tcpOperation("127.0.0.1", remotePort); }
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST_F(TcpLifecycleTest, DestroyingARunningOperationStopsItFirst) {
    auto operation = engine.tcpOperation("127.0.0.1", remotePort);
    ASSERT_TRUE(operation->start());
    SessionEnds ends = openSession(listenPort(*operation), remoteListener);
    ASSERT_TRUE(pingBothWays(ends));
    operation.reset();
    EXPECT_TRUE(peerClosed(ends.connector));
    EXPECT_TRUE(peerClosed(ends.remote));
    EXPECT_EQ(engine.counters.threadCount.load(), 0);
    EXPECT_EQ(engine.counters.sessionCount.load(), 0);
    EXPECT_EQ(engine.counters.pendingSetups.load(), 0);
    ends = SessionEnds{};
    engine.finalLines();
    remoteListener.close();
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
}

} // namespace
} // namespace zavrin::test
