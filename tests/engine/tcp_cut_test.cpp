// How TCP sessions end when a peer is slow, stops, resets or never answers, with the product's own
// limits (a minute of stalled progress, 21 s for a connect): live readers are kept however slowly
// they read, a cut reaches the other side as a reset, a connect gives up, and a stop does not wait
// for another operation's connects. Black-box through the operation's start and stop and real
// sockets; several cases run for minutes.
#include "engine/forwarding_operation.h"
#include "support/engine_support.h"
#include "support/test_support.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zavrin::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string accepted = "Session accepted";
const std::string ended = "Session ended   ";
const std::string unableToConnect = "Session rejected - unable to establish remote host connection";

void setIntOption(const Socket& socket, int level, int name, int value) {
    ASSERT_EQ(setsockopt(socket.fd(), level, name, &value, sizeof value), 0);
}

// Bytes of a known pattern, so that a reader can tell that every one arrived in its place.
std::string pattern(size_t length) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return bytes;
}

// Reads until the end of stream or an error: what arrived, and the errno of the error (0 for an
// orderly end).
struct ReadOutcome {
    std::string bytes;
    int error = 0;
};

ReadOutcome readToEnd(const Socket& socket, Clock::duration limit = 60s) {
    ReadOutcome out;
    const auto deadline = Clock::now() + limit;
    char buffer[65536];
    while (Clock::now() < deadline) {
        const ssize_t n = ::recv(socket.fd(), buffer, sizeof buffer, 0);
        if (n > 0) {
            out.bytes.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        out.error = n < 0 ? errno : 0;
        return out;
    }
    out.error = ETIME;
    return out;
}

// Waits until the socket's system has sent and had acknowledged everything given to it.
bool sendQueueEmpty(const Socket& socket) {
    return waitFor([&] {
        int queued = 0;
        return ::ioctl(socket.fd(), SIOCOUTQ, &queued) == 0 && queued == 0;
    });
}

class TcpCutTest : public TcpEngineTest, public ::testing::WithParamInterface<RelayMode> {
protected:
    TcpCutTest() {
        std::lock_guard lock(engine.logging.loggingLock);
        engine.logging.entryFormat = sessionFiguresFormat;
    }

    std::unique_ptr<ForwardingOperation> startOperation() {
        auto operation = engine.tcpOperation("127.0.0.1", remotePort);
        operation->relayMode = GetParam();
        EXPECT_TRUE(operation->start());
        return operation;
    }
};

// The remote host sends 100 KiB and closes; its end of stream reaches the forwarder at once, so
// the session has a closed side for the whole run. The connector reads 200 bytes a second for
// three minutes, three times the limit, through an Ethernet-sized segment and a small receive
// buffer: its system opens the window every few seconds, and that acknowledged progress keeps the
// session. Then it reads the rest: every byte, in order, and an orderly end.
TEST_P(TcpCutTest, ReaderAt200BytesASecondIsKeptAndGetsEveryByte) {
    auto operation = startOperation();
    Socket connector = Socket::tcp();
    setIntOption(connector, IPPROTO_TCP, TCP_MAXSEG, 1460);
    setIntOption(connector, SOL_SOCKET, SO_RCVBUF, 4096);
    ASSERT_TRUE(connector.connect({loopback(), listenPort(*operation)}).ok());
    Socket remote = acceptWithin(remoteListener);
    ASSERT_TRUE(remote.valid());
    const std::string sent = pattern(100 * 1024);
    ASSERT_TRUE(sendAll(remote, sent.data(), sent.size()));
    remote.shutdown(SHUT_WR);

    std::string got;
    char buffer[200];
    const auto began = Clock::now();
    while (Clock::now() - began < 180s) {
        const ssize_t n = ::recv(connector.fd(), buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0) << "cut after " << got.size() << " bytes";
        got.append(buffer, static_cast<size_t>(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(1000 * n / 200));
    }
    EXPECT_EQ(operation->sessionCount.load(), 1);
    EXPECT_LT(got.size(), sent.size()) << "bytes still waited toward the reader all along";
    const ReadOutcome rest = readToEnd(connector);
    EXPECT_EQ(rest.error, 0) << "an orderly end";
    EXPECT_TRUE(got + rest.bytes == sent) << "every byte in its place";
    connector.close();
    remote.close();
    EXPECT_TRUE(waitFor([&] { return operation->sessionCount.load() == 0; }));
    const std::vector<std::string> lines = stopAndCheck(*operation);
    const std::vector<EndedLine> endedSessions = endedLines(lines);
    ASSERT_EQ(endedSessions.size(), 1u);
    EXPECT_EQ(endedSessions[0].end, "R");
    EXPECT_EQ(endedSessions[0].fromRemote, sent.size());
}

// Both sides open, the connector reads nothing for three minutes while 1 MiB waits toward it:
// kept, as an idle session is, and then it gets all of it.
TEST_P(TcpCutTest, ReaderPausedThreeMinutesWithBothSidesOpenIsKept) {
    auto operation = startOperation();
    SessionEnds ends = openSession(listenPort(*operation), remoteListener);
    ASSERT_TRUE(pingBothWays(ends));
    const std::string sent = pattern(1 << 20);
    std::thread sender([&] { EXPECT_TRUE(sendAll(ends.remote, sent.data(), sent.size())); });
    std::this_thread::sleep_for(180s);
    EXPECT_EQ(operation->sessionCount.load(), 1);
    EXPECT_TRUE(receiveExactly(ends.connector, sent.size()) == sent);
    sender.join();
    EXPECT_TRUE(pingBothWays(ends)) << "still relaying both ways";
    ends = SessionEnds();
    EXPECT_TRUE(waitFor([&] { return operation->sessionCount.load() == 0; }));
    const std::vector<std::string> lines = stopAndCheck(*operation);
    EXPECT_EQ(LoggedEngine::countEvent(lines, ended), 1u);
}

// The connector sends more than the remote host (which never reads) takes, and closes: its end
// of stream arrives behind bytes that wait in the forwarder. A minute after the remote host's
// system last took (acknowledged) anything the session is cut, and the remote host's reader sees
// a reset, not an end of stream that would pass the truncated stream off as whole. The remote
// host's system may take a little more a while after the close (its window reopens a crack as
// it packs its queue), so the minute is counted from the last growth of its queue.
TEST_P(TcpCutTest, ConnectorClosingBehindUnreadBytesEndsAfterAMinuteWithAReset) {
    setIntOption(remoteListener, SOL_SOCKET, SO_RCVBUF, 4096);
    auto operation = startOperation();
    SessionEnds ends = openSession(listenPort(*operation), remoteListener);
    ASSERT_TRUE(pingBothWays(ends));
    const std::string stuck = pattern(64 * 1024);
    ASSERT_TRUE(sendAll(ends.connector, stuck.data(), stuck.size()));
    const auto closed = Clock::now();
    ends.connector.close();

    int taken = 0;
    auto lastTaken = closed;
    const auto deadline = closed + 120s;
    while (operation->sessionCount.load() != 0 && Clock::now() < deadline) {
        int queued = 0;
        if (::ioctl(ends.remote.fd(), SIOCINQ, &queued) == 0 && queued != taken) {
            taken = queued;
            lastTaken = Clock::now();
        }
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(operation->sessionCount.load(), 0);
    const auto endedAt = Clock::now();
    EXPECT_GE(endedAt - closed, 59s);
    EXPECT_GE(endedAt - lastTaken, 59s);
    EXPECT_LE(endedAt - lastTaken, 65s)
        << "the remote host last took bytes "
        << std::chrono::duration_cast<std::chrono::milliseconds>(lastTaken - closed).count()
        << " ms after the close";
    const ReadOutcome read = readToEnd(ends.remote, 10s);
    EXPECT_EQ(read.error, ECONNRESET) << "after " << read.bytes.size() << " bytes";
    EXPECT_LT(read.bytes.size(), stuck.size());
    ends = SessionEnds();
    const std::vector<std::string> lines = stopAndCheck(*operation);
    const std::vector<EndedLine> endedSessions = endedLines(lines);
    ASSERT_EQ(endedSessions.size(), 1u);
    EXPECT_EQ(endedSessions[0].end, "C") << "owed to the side that closed";
}

// A remote host that sends 100,000 bytes and resets (a crashed server): the connector gets the
// bytes and then ECONNRESET, not an end of stream that would make the partial answer look whole.
TEST_P(TcpCutTest, RemoteResetAfterItsBytesReachesTheConnectorAsAReset) {
    auto operation = startOperation();
    SessionEnds ends = openSession(listenPort(*operation), remoteListener);
    ASSERT_TRUE(pingBothWays(ends));
    const std::string sent = pattern(100000);
    ASSERT_TRUE(sendAll(ends.remote, sent.data(), sent.size()));
    ASSERT_TRUE(sendQueueEmpty(ends.remote));
    resetAndClose(ends.remote);

    const ReadOutcome read = readToEnd(ends.connector, 20s);
    EXPECT_EQ(read.error, ECONNRESET);
    EXPECT_TRUE(read.bytes == sent) << read.bytes.size() << " bytes";
    ends = SessionEnds();
    EXPECT_TRUE(waitFor([&] { return operation->sessionCount.load() == 0; }));
    const std::vector<std::string> lines = stopAndCheck(*operation);
    const std::vector<EndedLine> endedSessions = endedLines(lines);
    ASSERT_EQ(endedSessions.size(), 1u);
    EXPECT_EQ(endedSessions[0].end, "R");
}

INSTANTIATE_TEST_SUITE_P(Modes, TcpCutTest, ::testing::Values(RelayMode::Splice, RelayMode::Copy),
                         [](const auto& info) {
                             return std::string(info.param == RelayMode::Splice ? "Splice"
                                                                                : "Copy");
                         });

using TcpConnectBoundTest = TcpEngineTest;

// A remote host whose listen queue is full drops every SYN; the system would retry for about two
// minutes. The setup gives up after 21 s with the refusal line, and the connector is closed.
TEST_F(TcpConnectBoundTest, ConnectWithoutAnswerGivesUpAfter21Seconds) {
    StalledRemote remote;
    ASSERT_TRUE(remote.valid());
    auto operation = engine.tcpOperation("127.0.0.1", remote.port);
    ASSERT_TRUE(operation->start());
    Socket connector = connectTcp(listenPort(*operation));
    ASSERT_TRUE(connector.valid());
    const auto began = Clock::now();
    ASSERT_TRUE(engine.waitForEvent(unableToConnect, 1, 40s));
    const auto after = Clock::now() - began;
    EXPECT_GE(after, 20s);
    EXPECT_LE(after, 24s);
    EXPECT_TRUE(peerClosed(connector));
    EXPECT_EQ(engine.counters.pendingSetups.load(), 0);
    connector.close();
    remote.refuse();
    const std::vector<std::string> lines = stopAndCheck(*operation);
    EXPECT_EQ(LoggedEngine::countEvent(lines, unableToConnect), 1u);
    EXPECT_EQ(LoggedEngine::countEvent(lines, accepted), 0u);
}

// One operation's connect hangs; stopping another operation, idle or relaying, is done within a
// second, and the hanging one's own stop too.
TEST_F(TcpConnectBoundTest, StopDoesNotWaitForAnotherOperationsConnect) {
    StalledRemote stalled;
    ASSERT_TRUE(stalled.valid());
    auto hanging = engine.tcpOperation("127.0.0.1", stalled.port);
    ASSERT_TRUE(hanging->start());
    Socket waiting = connectTcp(listenPort(*hanging));
    ASSERT_TRUE(waiting.valid());
    ASSERT_TRUE(waitFor([&] { return engine.counters.pendingSetups.load() == 1; }));

    for (const bool relaying : {false, true}) {
        SCOPED_TRACE(relaying ? "with a session" : "idle");
        auto other = engine.tcpOperation("127.0.0.1", remotePort);
        ASSERT_TRUE(other->start());
        SessionEnds ends;
        if (relaying) {
            ends = openSession(listenPort(*other), remoteListener);
            ASSERT_TRUE(pingBothWays(ends));
        }
        const auto began = Clock::now();
        stopOperation(*other);
        EXPECT_LE(Clock::now() - began, 1s);
        EXPECT_EQ(other->threadCount.load(), 0);
        EXPECT_EQ(engine.counters.pendingSetups.load(), 1) << "the other connect still runs";
    }
    const auto began = Clock::now();
    stopOperation(*hanging);
    EXPECT_LE(Clock::now() - began, 1s);
    EXPECT_TRUE(peerClosed(waiting));
    waiting.close();
    stalled.refuse();
    const std::vector<std::string> lines = stopAndCheck(*hanging);
    EXPECT_EQ(LoggedEngine::countEvent(lines, unableToConnect), 0u);
    EXPECT_EQ(LoggedEngine::countEvent(lines, accepted), 1u);
}

} // namespace
} // namespace zavrin::test
