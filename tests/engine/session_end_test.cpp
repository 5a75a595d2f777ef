// How a session went, as its "Session ended" line tells it: the bytes from each side, the
// duration, and the letter of what ended it.
#include "engine/forwarding_operation.h"
#include "engine/tcp_session.h"
#include "platform/clock.h"
#include "support/engine_support.h"
#include "support/test_support.h"
#include "support/udp_support.h"

#include <chrono>
#include <mutex>
#include <ostream>
#include <string>
#include <sys/socket.h>
#include <vector>

#include <gtest/gtest.h>

namespace zavrin::test {
namespace {

using namespace std::chrono_literals;

constexpr size_t connectorBytes = 3000;
constexpr size_t remoteBytes = 5000;
// The session lives at least this long before its end is brought about.
constexpr int livesAtLeastMs = 150;

enum class TcpEnding {
    ConnectorCloses,
    RemoteCloses,
    ConnectorResets,
    RemoteResets,
    ConnectorHalfClosesFirst,
    RemoteHalfClosesFirst,
    Stopped,
    Disconnected,
    HalfClosedThenDisconnected,
    HalfClosedThenStopped,
};

struct TcpEndCase {
    const char* name;
    TcpEnding ending;
    const char* expected;
};

void PrintTo(const TcpEndCase& c, std::ostream* out) {
    *out << c.name;
}

class TcpSessionEndStateTest : public TcpEngineTest,
                               public ::testing::WithParamInterface<TcpEndCase> {
protected:
    TcpSessionEndStateTest() {
        std::lock_guard lock(engine.logging.loggingLock);
        engine.logging.entryFormat = sessionFiguresFormat;
    }
};

// Each side sends a known number of bytes, then the case ends the session its way; the ended
// line carries both counts, a duration of at least the session's life, and the case's letter.
TEST_P(TcpSessionEndStateTest, EndedLineTellsBytesDurationAndWhatEndedIt) {
    const TcpEndCase& c = GetParam();
    auto operation = engine.tcpOperation("127.0.0.1", remotePort);
    ASSERT_TRUE(operation->start());
    SessionEnds ends = openSession(listenPort(*operation), remoteListener);
    ASSERT_TRUE(ends.remote.valid());
    const uint16_t connectorPort = localPortOf(ends.connector);
    const SocketAddress connector{loopback(), connectorPort};
    const std::string fromConnector(connectorBytes, 'c');
    const std::string fromRemote(remoteBytes, 'r');
    ASSERT_TRUE(sendAll(ends.connector, fromConnector.data(), fromConnector.size()));
    ASSERT_EQ(receiveExactly(ends.remote, connectorBytes), fromConnector);
    ASSERT_TRUE(sendAll(ends.remote, fromRemote.data(), fromRemote.size()));
    ASSERT_EQ(receiveExactly(ends.connector, remoteBytes), fromRemote);
    sleepMs(livesAtLeastMs);

    switch (c.ending) {
    case TcpEnding::ConnectorCloses:
        ends.connector.close();
        EXPECT_TRUE(peerClosed(ends.remote));
        ends.remote.close();
        break;
    case TcpEnding::RemoteCloses:
        ends.remote.close();
        EXPECT_TRUE(peerClosed(ends.connector));
        ends.connector.close();
        break;
    case TcpEnding::ConnectorResets:
        resetAndClose(ends.connector);
        EXPECT_TRUE(peerClosed(ends.remote));
        break;
    case TcpEnding::RemoteResets:
        resetAndClose(ends.remote);
        EXPECT_TRUE(peerClosed(ends.connector));
        break;
    case TcpEnding::ConnectorHalfClosesFirst:
        // The remote's answer after the connector's end of stream still counts.
        ends.connector.shutdown(SHUT_WR);
        EXPECT_TRUE(peerClosed(ends.remote));
        ASSERT_TRUE(sendAll(ends.remote, "late", 4));
        EXPECT_EQ(receiveExactly(ends.connector, 4), "late");
        ends.remote.close();
        EXPECT_TRUE(peerClosed(ends.connector));
        break;
    case TcpEnding::RemoteHalfClosesFirst:
        ends.remote.shutdown(SHUT_WR);
        EXPECT_TRUE(peerClosed(ends.connector));
        ASSERT_TRUE(sendAll(ends.connector, "late", 4));
        EXPECT_EQ(receiveExactly(ends.remote, 4), "late");
        ends.connector.close();
        EXPECT_TRUE(peerClosed(ends.remote));
        break;
    case TcpEnding::Stopped:
        stopOperation(*operation);
        EXPECT_TRUE(peerClosed(ends.connector));
        EXPECT_TRUE(peerClosed(ends.remote));
        break;
    case TcpEnding::Disconnected:
        EXPECT_TRUE(operation->disconnect(connector));
        EXPECT_TRUE(peerClosed(ends.connector));
        EXPECT_TRUE(peerClosed(ends.remote));
        break;
    case TcpEnding::HalfClosedThenDisconnected:
        ends.connector.shutdown(SHUT_WR);
        EXPECT_TRUE(peerClosed(ends.remote));
        EXPECT_TRUE(operation->disconnect(connector)) << "still relaying toward the connector";
        EXPECT_TRUE(peerClosed(ends.connector));
        break;
    case TcpEnding::HalfClosedThenStopped:
        ends.connector.shutdown(SHUT_WR);
        EXPECT_TRUE(peerClosed(ends.remote));
        stopOperation(*operation);
        EXPECT_TRUE(peerClosed(ends.connector));
        break;
    }
    EXPECT_TRUE(waitFor([&] { return operation->sessionCount.load() == 0; }));
    EXPECT_FALSE(operation->disconnect(connector)) << "gone already";
    ends = SessionEnds();
    const std::vector<std::string> lines = stopAndCheck(*operation);

    const std::vector<EndedLine> endedSessions = endedLines(lines);
    ASSERT_EQ(endedSessions.size(), 1u);
    const EndedLine& ended = endedSessions.front();
    const uint64_t expectedFromConnector =
        connectorBytes + (c.ending == TcpEnding::RemoteHalfClosesFirst ? 4 : 0);
    const uint64_t expectedFromRemote =
        remoteBytes + (c.ending == TcpEnding::ConnectorHalfClosesFirst ? 4 : 0);
    EXPECT_EQ(ended.connectorPort, connectorPort);
    EXPECT_EQ(ended.end, c.expected);
    EXPECT_EQ(ended.fromConnector, expectedFromConnector);
    EXPECT_EQ(ended.fromRemote, expectedFromRemote);
    EXPECT_GE(ended.durationMs, livesAtLeastMs);
    // The same blocks as the operation's totals.
    EXPECT_EQ(operation->bytesFromConnectors.load(), static_cast<double>(expectedFromConnector));
    EXPECT_EQ(operation->bytesFromRemote.load(), static_cast<double>(expectedFromRemote));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TcpSessionEndStateTest,
    ::testing::Values(
        TcpEndCase{"ConnectorCloses", TcpEnding::ConnectorCloses, "C"},
        TcpEndCase{"RemoteCloses", TcpEnding::RemoteCloses, "R"},
        TcpEndCase{"ConnectorResets", TcpEnding::ConnectorResets, "C"},
        TcpEndCase{"RemoteResets", TcpEnding::RemoteResets, "R"},
        // A half-close is what started the end, whoever closes the other direction later.
        TcpEndCase{"ConnectorHalfClosesFirst", TcpEnding::ConnectorHalfClosesFirst, "C"},
        TcpEndCase{"RemoteHalfClosesFirst", TcpEnding::RemoteHalfClosesFirst, "R"},
        TcpEndCase{"Stopped", TcpEnding::Stopped, "S"},
        TcpEndCase{"Disconnected", TcpEnding::Disconnected, "D"},
        TcpEndCase{"HalfClosedThenDisconnected", TcpEnding::HalfClosedThenDisconnected, "C"},
        TcpEndCase{"HalfClosedThenStopped", TcpEnding::HalfClosedThenStopped, "C"}),
    [](const auto& info) { return std::string(info.param.name); });

// A pump's failure is owed to the side whose connection broke; with both intact it was the
// relay's own (E).
TEST(TcpSessionFailureCause, TheBrokenSideOrTheRelayItself) {
    enum class Broken { None, Connector, Remote };
    struct Case {
        const char* name;
        Broken broken;
        SessionEnd expected;
    };
    const std::vector<Case> cases = {
        {"BothIntact", Broken::None, SessionEnd::Failed},
        {"ConnectorReset", Broken::Connector, SessionEnd::Connector},
        {"RemoteReset", Broken::Remote, SessionEnd::Remote},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint16_t port = 0;
        Socket listener = listenTcp(&port);
        ASSERT_TRUE(listener.valid());
        // The session's two sockets, each with the peer the test holds.
        Socket connectorPeer = connectTcp(port);
        Socket connectorSide = acceptWithin(listener);
        Socket remotePeer = connectTcp(port);
        Socket remoteSide = acceptWithin(listener);
        ASSERT_TRUE(connectorSide.valid() && remoteSide.valid());
        TcpSession session(std::move(connectorSide), std::move(remoteSide),
                           {loopback(), localPortOf(connectorPeer)}, {loopback(), port});
        // A half-close is no break: the session may still relay the other way.
        remotePeer.shutdown(SHUT_WR);
        char byte = 0;
        setReceiveTimeout(session.remote(), 10s);
        ASSERT_EQ(session.remote().receive(&byte, 1), 0) << "the end of stream has arrived";
        if (c.broken == Broken::None) {
            EXPECT_EQ(session.failureCause(), SessionEnd::Failed);
            continue;
        }
        resetAndClose(c.broken == Broken::Connector ? connectorPeer : remotePeer);
        // The reset travels on its own; it names its side once it has arrived, never the other.
        EXPECT_TRUE(waitFor([&] { return session.failureCause() != SessionEnd::Failed; }));
        EXPECT_EQ(session.failureCause(), c.expected);
    }
}

enum class UdpEnding { Timeout, Stopped, Disconnected, RemoteRefuses, RemoteSendsEmpty };

struct UdpEndCase {
    const char* name;
    UdpEnding ending;
    const char* expected;
};

void PrintTo(const UdpEndCase& c, std::ostream* out) {
    *out << c.name;
}

class UdpSessionEndStateTest : public ::testing::TestWithParam<UdpEndCase> {
protected:
    void SetUp() override {
        descriptorsBefore = openDescriptorCount();
        remote = bindUdp(&remotePort);
        setReceiveTimeout(remote, 10s);
        engine.attach(operation);
        configureUdp(operation, remotePort);
        operation.udpTimeoutMs = 1000;
    }

    std::vector<std::string> stopAndCheck() {
        stopOperation(operation);
        expectQuiet(operation, engine.counters);
        EXPECT_TRUE(operation.udpSessions.empty());
        std::vector<std::string> lines = engine.finalLines();
        remote.close();
        EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
        return lines;
    }

    LoggedEngine engine{sessionFiguresFormat};
    ForwardingOperation operation;
    Socket remote;
    uint16_t remotePort = 0;
    int descriptorsBefore = 0;
};

TEST_P(UdpSessionEndStateTest, EndedLineTellsBytesDurationAndWhatEndedIt) {
    const UdpEndCase& c = GetParam();
    ASSERT_TRUE(operation.start());
    uint16_t connectorPort = 0;
    Socket connector = connectedUdp(operation.localPort, &connectorPort);
    ASSERT_EQ(connector.send("0123456789", 10), 10);
    const Datagram first = receiveDatagram(remote);
    ASSERT_EQ(first.data, "0123456789");
    ASSERT_EQ(remote.sendTo("abcdefghijklmnopqrst", 20, first.source), 20);
    ASSERT_EQ(receiveDatagram(connector).data, "abcdefghijklmnopqrst");
    ASSERT_TRUE(waitFor([&] { return operation.activeSessions.load() == 1; }));
    uint64_t expectedFromConnector = 10;

    switch (c.ending) {
    case UdpEnding::Timeout:
        break;
    case UdpEnding::Stopped:
        stopOperation(operation);
        break;
    case UdpEnding::Disconnected:
        EXPECT_TRUE(operation.disconnect({loopback(), connectorPort}));
        EXPECT_FALSE(operation.disconnect({loopback(), connectorPort})) << "ending already";
        break;
    case UdpEnding::RemoteRefuses:
        // Nothing listens there any more: the next datagram comes back as port unreachable.
        remote.close();
        ASSERT_EQ(connector.send("12345", 5), 5);
        expectedFromConnector += 5;
        break;
    case UdpEnding::RemoteSendsEmpty:
        ASSERT_EQ(remote.sendTo("", 0, first.source), 0);
        break;
    }
    EXPECT_TRUE(waitFor([&] { return operation.activeSessions.load() == 0; }));
    EXPECT_EQ(operation.running.load(), c.ending != UdpEnding::Stopped);
    connector.close();
    const std::vector<std::string> lines = stopAndCheck();

    const std::vector<EndedLine> endedSessions = endedLines(lines);
    ASSERT_EQ(endedSessions.size(), 1u);
    const EndedLine& ended = endedSessions.front();
    EXPECT_EQ(ended.connectorPort, connectorPort);
    EXPECT_EQ(ended.end, c.expected);
    EXPECT_EQ(ended.fromConnector, expectedFromConnector);
    EXPECT_EQ(ended.fromRemote, 20u);
    EXPECT_GE(ended.durationMs, 0);
    if (c.ending == UdpEnding::Timeout) {
        EXPECT_GT(ended.durationMs, operation.udpTimeoutMs);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UdpSessionEndStateTest,
    ::testing::Values(UdpEndCase{"Timeout", UdpEnding::Timeout, "T"},
                      UdpEndCase{"Stopped", UdpEnding::Stopped, "S"},
                      UdpEndCase{"Disconnected", UdpEnding::Disconnected, "D"},
                      // From then on nothing comes back; the timer ends the session later.
                      UdpEndCase{"RemoteRefuses", UdpEnding::RemoteRefuses, "R"},
                      UdpEndCase{"RemoteSendsEmpty", UdpEnding::RemoteSendsEmpty, "R"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zavrin::test
