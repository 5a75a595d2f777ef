#include "engine/forwarding_operation.h"
#include "engine/udp_session.h"
#include "support/test_support.h"
#include "support/udp_support.h"

#include <chrono>
#include <climits>
#include <memory>
#include <sys/socket.h>
#include <sys/time.h>

#include <gtest/gtest.h>

namespace zavrin::test {
namespace {

using namespace std::chrono_literals;

class UdpListenerEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        descriptorsBefore = openDescriptorCount();
        remote = bindUdp(&remotePort);
        setReceiveTimeout(remote, 10s);
        harness.attach(*operation);
        configureUdp(*operation, remotePort);
    }

    void TearDown() override {
        operation->stop();
        ASSERT_FALSE(operation->running.load());
        EXPECT_EQ(operation->threadCount.load(), 0);
        EXPECT_EQ(harness.counters.threadCount.load(), 0);
        EXPECT_EQ(harness.counters.sessionCount.load(), 0);
        operation.reset();
        remote.close();
        EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
    }

    // One live session: a datagram from `connector` has reached the remote side.
    bool openSession(const Socket& connector) {
        return connector.send("x", 1) == 1 && receiveDatagram(remote).data == "x" &&
               waitFor([&] { return operation->activeSessions.load() == 1; });
    }

    EngineHarness harness;
    std::unique_ptr<ForwardingOperation> operation = std::make_unique<ForwardingOperation>();
    Socket remote;
    uint16_t remotePort = 0;
    int descriptorsBefore = 0;
};

// A receive error that no stop caused ends the listener; its sessions still send to their
// connectors through the listening socket and still use the record. The operation may only be
// seen stopped (and so be restarted, or destroyed without a stop) once they are gone.
TEST_F(UdpListenerEndTest, ListenerEndingOnItsOwnStaysRunningUntilItsSessionsHaveEnded) {
    operation->udpTimeoutMs = 1000;
    ASSERT_TRUE(operation->start());
    Socket connector = connectedUdp(operation->localPort);
    ASSERT_TRUE(openSession(connector));

    // The listener is blocked in a receive already; the timeout applies from its next one, which
    // this datagram (passed on through the session) lets it begin.
    timeval timeout{0, 50 * 1000};
    ASSERT_EQ(setsockopt(operation->listenSocket.socket().fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout,
                         sizeof timeout),
              0);
    ASSERT_EQ(connector.send("y", 1), 1);
    ASSERT_EQ(receiveDatagram(remote).data, "y");

    ASSERT_TRUE(waitFor([&] { return !operation->running.load(); }));
    EXPECT_EQ(operation->activeSessions.load(), 0) << "stopped while a session still ran";
    EXPECT_EQ(operation->threadCount.load(), 0);
    EXPECT_TRUE(harness.waitForEvent("Session ended   ", 1));

    // Started again it forwards as before.
    ASSERT_TRUE(operation->start());
    Socket again = connectedUdp(operation->localPort);
    EXPECT_TRUE(openSession(again));
}

// The dialog accepts any timeout up to the largest 32-bit value; the idle time must reach it
// without overflowing.
TEST_F(UdpListenerEndTest, LargestTimeoutStillEndsTheSessionOnceReached) {
    operation->udpTimeoutMs = INT32_MAX;
    ASSERT_TRUE(operation->start());
    Socket connector = connectedUdp(operation->localPort);
    ASSERT_TRUE(openSession(connector));
    {
        std::lock_guard lock(operation->udpSessionsLock);
        ASSERT_EQ(operation->udpSessions.size(), 1u);
        // As after almost 25 days of silence: a few more timer steps reach the timeout.
        operation->udpSessions.front()->idleMs.store(INT32_MAX - 250);
    }
    EXPECT_TRUE(waitFor([&] { return operation->activeSessions.load() == 0; }));
    EXPECT_TRUE(harness.waitForEvent("Session ended   ", 1));
}

} // namespace
} // namespace zavrin::test
