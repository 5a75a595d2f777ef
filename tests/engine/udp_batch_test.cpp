#include "engine/forwarding_operation.h"
#include "support/test_support.h"
#include "support/udp_support.h"

#include <chrono>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <vector>

#include <gtest/gtest.h>

namespace zavrin::test {
namespace {

using namespace std::chrono_literals;

const std::string accepted = "Session accepted";
const std::string tooManySessions = "Session rejected - too many sessions";
const std::string badIp = "Session rejected - bad IP";

// The largest payload of an IPv4 UDP datagram.
constexpr size_t largestDatagram = 65507;

std::string pattern(size_t length, char seed) {
    std::string text(length, '\0');
    for (size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>(seed + static_cast<char>(i % 97));
    return text;
}

// The listener takes whatever is queued on its socket with one receive. These tests make it find
// many datagrams there at once: the test holds udpSessionsLock, so that the listener, having
// taken one datagram of a connector with a live session off its socket, waits at the lookup;
// the datagrams the test sends meanwhile queue up behind it and come in together once the test
// lets go. Whatever the batches turn out to be, the outcome must be that of one datagram at a
// time.
class UdpBatchTest : public UdpOperationTest {
protected:
    void SetUp() override {
        UdpOperationTest::SetUp();
        // Room for the largest datagrams the tests queue there before reading.
        int depth = 2 * 1024 * 1024;
        setsockopt(remote.fd(), SOL_SOCKET, SO_RCVBUF, &depth, sizeof depth);
    }

    void TearDown() override {
        if (held.owns_lock())
            held.unlock();
        UdpOperationTest::TearDown();
    }
    void closeSockets() override { connectors.clear(); }

    // A connector whose first datagram has opened its session; returns its index.
    size_t openConnector() {
        connectors.push_back(connectedUdp(operation.localPort, &connectorPort.emplace_back()));
        const Socket& connector = connectors.back();
        EXPECT_EQ(connector.send("open", 4), 4);
        Datagram first = receiveDatagram(remote);
        EXPECT_EQ(first.data, "open");
        sessionSource.push_back(first.source);
        const int32_t sessions = static_cast<int32_t>(connectors.size());
        EXPECT_TRUE(waitFor([&] { return operation.activeSessions.load() == sessions; }));
        return connectors.size() - 1;
    }

    // Holds the lock and sends "hold" from connector `index`; returns once the listener has
    // received it, so that what the test sends next queues on the listening socket.
    bool stallListener(size_t index) {
        const double before = operation.bytesFromConnectors.load();
        held = std::unique_lock(operation.udpSessionsLock);
        if (connectors[index].send("hold", 4) != 4)
            return false;
        // Counted just before the lookup, at which the listener then waits.
        return waitFor([&] { return operation.bytesFromConnectors.load() == before + 4; });
    }

    void release() { held.unlock(); }

    // Up to `count` datagrams at the remote side (fewer when the wait runs out), each with the
    // session socket it came from; empty ones included.
    std::vector<Datagram> receiveAtRemote(size_t count) {
        std::vector<Datagram> received;
        std::vector<char> buffer(65536);
        for (size_t i = 0; i < count; ++i) {
            Datagram datagram;
            const ssize_t n = remote.receiveFrom(buffer.data(), buffer.size(), &datagram.source);
            if (n < 0)
                break;
            datagram.data.assign(buffer.data(), static_cast<size_t>(n));
            received.push_back(std::move(datagram));
        }
        return received;
    }

    // What came from connector `index`, in the order it arrived.
    std::vector<std::string> from(const std::vector<Datagram>& received, size_t index) const {
        std::vector<std::string> texts;
        for (const Datagram& datagram : received)
            if (datagram.source == sessionSource[index])
                texts.push_back(datagram.data);
        return texts;
    }

    uint64_t liveBytesFromConnector(size_t index) {
        for (const LiveSession& session : operation.liveSessions())
            if (session.connector.port == connectorPort[index])
                return session.bytesFromConnector;
        return 0;
    }

    std::vector<Socket> connectors;
    std::vector<uint16_t> connectorPort;
    std::vector<SocketAddress> sessionSource;
    std::unique_lock<std::mutex> held;
};

TEST_F(UdpBatchTest, InterleavedConnectorsKeepEachOnesOrder) {
    ASSERT_TRUE(operation.start());
    const size_t a = openConnector();
    const size_t b = openConnector();
    const size_t c = openConnector();
    ASSERT_TRUE(stallListener(a));
    constexpr int rounds = 9;
    std::map<size_t, std::vector<std::string>> sent{{a, {"hold"}}, {b, {}}, {c, {}}};
    for (int i = 0; i < rounds; ++i)
        for (size_t index : {a, b, c}) {
            // Lengths differ per connector and round, so a mixed-up datagram shows.
            const std::string text = std::string(1, static_cast<char>('a' + index)) +
                                     std::to_string(i) +
                                     std::string(static_cast<size_t>(i) * (index + 1), '.');
            ASSERT_EQ(connectors[index].send(text.data(), text.size()),
                      static_cast<ssize_t>(text.size()));
            sent[index].push_back(text);
        }
    release();

    const std::vector<Datagram> received = receiveAtRemote(1 + 3 * rounds);
    ASSERT_EQ(received.size(), size_t{1 + 3 * rounds});
    for (size_t index : {a, b, c}) {
        SCOPED_TRACE("connector " + std::to_string(index));
        EXPECT_EQ(from(received, index), sent[index]);
        uint64_t bytes = 4; // "open"
        for (const std::string& text : sent[index])
            bytes += text.size();
        EXPECT_EQ(liveBytesFromConnector(index), bytes) << "per-session figures per datagram";
    }
    EXPECT_EQ(operation.totalSessions.load(), 3);
}

TEST_F(UdpBatchTest, LargestDatagramArrivesWholeAmongSmallOnesAndBack) {
    ASSERT_TRUE(operation.start());
    const size_t a = openConnector();
    const std::string large = pattern(largestDatagram, 'A');
    const std::string other = pattern(largestDatagram - 1, 'K');
    ASSERT_TRUE(stallListener(a));
    const std::vector<std::string> queued = {"s1", large, "s2", other, ""};
    for (const std::string& text : queued)
        ASSERT_EQ(connectors[a].send(text.data(), text.size()), static_cast<ssize_t>(text.size()));
    release();

    std::vector<std::string> expected = {"hold"};
    expected.insert(expected.end(), queued.begin(), queued.end());
    const std::vector<Datagram> received = receiveAtRemote(expected.size());
    ASSERT_EQ(from(received, a), expected) << "the empty one is a datagram too";
    double bytes = 8; // "open", "hold"
    for (const std::string& text : queued)
        bytes += static_cast<double>(text.size());
    EXPECT_EQ(operation.bytesFromConnectors.load(), bytes);

    // And back: the session thread's buffer takes the largest datagram whole too.
    ASSERT_EQ(remote.sendTo(large.data(), large.size(), sessionSource[a]),
              static_cast<ssize_t>(large.size()));
    EXPECT_EQ(receiveDatagram(connectors[a]).data, large);
}

// A refused connector, a new session and a refusal for too many sessions among the datagrams of
// live sessions, all in one receive: the same events in the same order and the same counters
// as one datagram at a time.
TEST_F(UdpBatchTest, RefusalsAndANewSessionAmidABatchGiveTheEventsOfOneAtATime) {
    operation.maxSessions = 2;
    operation.applyFilters = true;
    operation.blockList = FilterList{{IpRange{ipv4(127, 0, 0, 2), ipv4(127, 0, 0, 2)}}};
    ASSERT_TRUE(operation.start());
    const size_t a = openConnector();
    Socket blocked = Socket::udp();
    ASSERT_TRUE(blocked.bind({ipv4(127, 0, 0, 2), 0}).ok());
    SocketAddress blockedAddress;
    ASSERT_TRUE(blocked.localAddress(&blockedAddress).ok());
    uint16_t newPort = 0, refusedPort = 0;
    Socket newcomer = connectedUdp(operation.localPort, &newPort);
    Socket refused = connectedUdp(operation.localPort, &refusedPort);
    const SocketAddress listener{loopback(), operation.localPort};

    ASSERT_TRUE(stallListener(a));
    ASSERT_EQ(blocked.sendTo("bad1", 4, listener), 4);
    ASSERT_EQ(connectors[a].send("a1", 2), 2);
    ASSERT_EQ(newcomer.send("n1", 2), 2);
    ASSERT_EQ(refused.send("r1-", 3), 3);
    ASSERT_EQ(connectors[a].send("a2", 2), 2);
    ASSERT_EQ(blocked.sendTo("bad2", 4, listener), 4);
    ASSERT_EQ(newcomer.send("n2", 2), 2);
    release();

    const std::vector<Datagram> received = receiveAtRemote(5);
    ASSERT_EQ(received.size(), 5u);
    EXPECT_EQ(from(received, a), (std::vector<std::string>{"hold", "a1", "a2"}));
    std::vector<std::string> others;
    for (const Datagram& datagram : received)
        if (datagram.source != sessionSource[a])
            others.push_back(datagram.data);
    EXPECT_EQ(others, (std::vector<std::string>{"n1", "n2"}));

    auto line = [](const std::string& event, uint32_t address, uint16_t port) {
        return event + "|" + dottedQuad(address) + "|" + std::to_string(port) + "|UDP";
    };
    const std::vector<std::string> expected = {
        line(accepted, loopback(), connectorPort[a]),
        line(badIp, blockedAddress.address, blockedAddress.port),
        line(accepted, loopback(), newPort),
        line(tooManySessions, loopback(), refusedPort),
        line(badIp, blockedAddress.address, blockedAddress.port),
    };
    ASSERT_TRUE(waitFor([&] { return harness.lines().size() >= expected.size(); }));
    EXPECT_EQ(harness.lines(), expected);
    // The refused session's datagram counts, the filtered ones do not.
    EXPECT_EQ(operation.bytesFromConnectors.load(), 4.0 + 4 + 2 + 2 + 3 + 2 + 2);
    EXPECT_EQ(operation.totalSessions.load(), 2);
    const RefusalCounts refusals = operation.refusals.snapshot();
    EXPECT_EQ(refusals.of(SessionEvent::BadIp), 2u);
    EXPECT_EQ(refusals.of(SessionEvent::TooManySessions), 1u);
}

// A port-unreachable about an earlier datagram to a connector reaches the listener while
// datagrams are queued before and after it: the listener goes on, and none of them is lost or
// reordered.
TEST_F(UdpBatchTest, ConnectorResetAmidQueuedDatagramsLosesNothing) {
    ASSERT_TRUE(operation.start());
    // Without this the system keeps port-unreachable errors of an unconnected socket to itself.
    int on = 1;
    ASSERT_EQ(
        setsockopt(operation.listenSocket.socket().fd(), IPPROTO_IP, IP_RECVERR, &on, sizeof on),
        0);
    const size_t a = openConnector();
    const size_t gone = openConnector();
    connectors[gone].close();

    ASSERT_TRUE(stallListener(a));
    ASSERT_EQ(connectors[a].send("a1", 2), 2);
    ASSERT_EQ(connectors[a].send("a2", 2), 2);
    // The reply goes out through the listening socket to a closed port.
    ASSERT_EQ(remote.sendTo("late", 4, sessionSource[gone]), 4);
    pollfd listening{operation.listenSocket.socket().fd(), 0, 0};
    ASSERT_TRUE(waitFor([&] { return poll(&listening, 1, 0) == 1 && listening.revents & POLLERR; }))
        << "no port-unreachable reached the listening socket";
    ASSERT_EQ(connectors[a].send("a3", 2), 2);
    ASSERT_EQ(connectors[a].send("a4", 2), 2);
    release();

    const std::vector<Datagram> received = receiveAtRemote(5);
    EXPECT_EQ(from(received, a), (std::vector<std::string>{"hold", "a1", "a2", "a3", "a4"}));
    int pending = -1;
    socklen_t length = sizeof pending;
    ASSERT_EQ(
        getsockopt(operation.listenSocket.socket().fd(), SOL_SOCKET, SO_ERROR, &pending, &length),
        0);
    EXPECT_EQ(pending, 0) << "the listener's receive should have taken the error";
    EXPECT_TRUE(operation.running.load());
    EXPECT_EQ(operation.bytesFromRemote.load(), 4.0);

    // New connectors are still served.
    const size_t later = openConnector();
    ASSERT_EQ(connectors[later].send("x", 1), 1);
    EXPECT_EQ(receiveDatagram(remote).data, "x");
}

} // namespace
} // namespace zavrin::test
