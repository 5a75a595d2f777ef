// TCP sessions whose peers have gone quiet: one direction has ended and nothing moves any more.
// They end after the silence limit (shortened here), as on a failure; a session open both ways
// lives on however idle, and one whose peer still reads, however slowly, keeps going.
#include "engine/forwarding_operation.h"
#include "support/engine_support.h"
#include "support/test_support.h"

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zavrin::test {
namespace {

// Fixed before the handshake, so that the accepted sockets inherit it and the window stays small.
void setReceiveBuffer(const Socket& listener, int bytes) {
    setsockopt(listener.fd(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

using namespace std::chrono_literals;

const std::string accepted = "Session accepted";
const std::string ended = "Session ended   ";
const std::string tooManySessions = "Session rejected - too many sessions";

constexpr int quietLimitMs = 1000;

enum class Quiet {
    // The connector sends more than the remote host, which never reads and has a small receive
    // buffer, takes, then closes its connection: its end of stream arrives behind bytes that
    // wait in the forwarder...
    StalledThenClosed,
    // ...or only shuts down its sending side.
    StalledThenHalfClosed,
    // The connector sends 1 KiB and shuts down its sending side; the remote host reads it all and
    // never answers nor closes.
    RequestThenSilence,
    // The mirror: the remote host sends 1 KiB and shuts down its side; the connector reads it and
    // stays silent.
    AnswerThenSilence,
};

struct QuietCase {
    const char* name;
    Quiet quiet;
    RelayMode mode;
    const char* end; // the letter of its "Session ended" line
};

void PrintTo(const QuietCase& c, std::ostream* out) {
    *out << c.name;
}

class TcpQuietPeerTest : public TcpEngineTest, public ::testing::WithParamInterface<QuietCase> {
protected:
    TcpQuietPeerTest() {
        std::lock_guard lock(engine.logging.loggingLock);
        engine.logging.entryFormat = sessionFiguresFormat;
    }
};

// Without a limit these sessions held their slot, both pumps' threads and both sockets (and a
// pipe when splicing) for as long as the operation ran.
TEST_P(TcpQuietPeerTest, SessionEndsAfterTheSilenceAndGivesEverythingBack) {
    const QuietCase& c = GetParam();
    auto operation = engine.tcpOperation("127.0.0.1", remotePort);
    operation->relayMode = c.mode;
    operation->tcpTimeouts.quietMs = quietLimitMs;
    operation->maxSessions = 1;
    ASSERT_TRUE(operation->start());
    const uint16_t port = listenPort(*operation);
    const int descriptorsIdle = openDescriptorCount();
    const int32_t threadsIdle = engine.counters.threadCount.load();

    const bool stalls =
        c.quiet == Quiet::StalledThenClosed || c.quiet == Quiet::StalledThenHalfClosed;
    if (stalls)
        setReceiveBuffer(remoteListener, 4096);
    SessionEnds ends = openSession(port, remoteListener);
    ASSERT_TRUE(pingBothWays(ends));
    const std::string kibibyte(1024, 'q');
    // More than the remote host's window, little enough that the forwarder takes all of it: a
    // connector whose end of stream waits in its own system, behind bytes nobody takes, is one
    // the forwarder cannot tell from a live one, and keeps.
    const std::string stuck(64 * 1024, 's');
    switch (c.quiet) {
    case Quiet::StalledThenClosed:
        ASSERT_TRUE(sendAll(ends.connector, stuck.data(), stuck.size()));
        ends.connector.close();
        break;
    case Quiet::StalledThenHalfClosed:
        ASSERT_TRUE(sendAll(ends.connector, stuck.data(), stuck.size()));
        ends.connector.shutdown(SHUT_WR);
        break;
    case Quiet::RequestThenSilence: {
        ASSERT_TRUE(sendAll(ends.connector, kibibyte.data(), kibibyte.size()));
        ends.connector.shutdown(SHUT_WR);
        ASSERT_EQ(receiveExactly(ends.remote, kibibyte.size()), kibibyte);
        char byte = 0;
        ASSERT_EQ(ends.remote.receive(&byte, 1), 0) << "the end of stream is passed on";
        break;
    }
    case Quiet::AnswerThenSilence: {
        ASSERT_TRUE(sendAll(ends.remote, kibibyte.data(), kibibyte.size()));
        ends.remote.shutdown(SHUT_WR);
        ASSERT_EQ(receiveExactly(ends.connector, kibibyte.size()), kibibyte);
        char byte = 0;
        ASSERT_EQ(ends.connector.receive(&byte, 1), 0) << "the end of stream is passed on";
        break;
    }
    }
    {
        Socket refused = connectTcp(port);
        EXPECT_TRUE(peerClosed(refused)) << "the quiet session holds its slot until it ends";
    }

    EXPECT_TRUE(waitFor([&] { return operation->sessionCount.load() == 0; }, 30s));
    EXPECT_EQ(operation->activeSessions.load(), 0);
    EXPECT_EQ(engine.counters.sessionCount.load(), 0);
    EXPECT_TRUE(operation->liveSessions().empty());
    // Pumps lower their thread counts just after the session counts; the listener remains.
    EXPECT_TRUE(waitFor([&] { return operation->threadCount.load() == 1; }));
    EXPECT_EQ(engine.counters.threadCount.load(), threadsIdle);
    // Nothing of the session is left open but the test's own ends.
    const int testEnds = ends.connector.valid() ? 2 : 1;
    EXPECT_TRUE(waitFor([&] { return openDescriptorCount() == descriptorsIdle + testEnds; }))
        << openDescriptorCount() << " open, " << descriptorsIdle << " + " << testEnds
        << " expected";
    EXPECT_TRUE(peerClosed(ends.remote, 30s));
    if (ends.connector.valid()) {
        EXPECT_TRUE(peerClosed(ends.connector));
    }
    ends = SessionEnds();
    {
        SessionEnds next = openSession(port, remoteListener);
        EXPECT_TRUE(pingBothWays(next)) << "the slot is free again";
    }
    EXPECT_TRUE(waitFor([&] { return operation->sessionCount.load() == 0; }));

    const std::vector<std::string> lines = stopAndCheck(*operation);
    EXPECT_EQ(LoggedEngine::countEvent(lines, accepted), 2u);
    EXPECT_EQ(LoggedEngine::countEvent(lines, ended), 2u);
    EXPECT_EQ(LoggedEngine::countEvent(lines, tooManySessions), 1u);
    const std::vector<EndedLine> endedSessions = endedLines(lines);
    ASSERT_EQ(endedSessions.size(), 2u);
    EXPECT_EQ(endedSessions[0].end, c.end) << "named after the side that closed first";
    EXPECT_GE(endedSessions[0].durationMs, quietLimitMs) << "not before the silence was over";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TcpQuietPeerTest,
    ::testing::Values(
        QuietCase{"StalledThenClosedSplice", Quiet::StalledThenClosed, RelayMode::Splice, "C"},
        QuietCase{"StalledThenClosedCopy", Quiet::StalledThenClosed, RelayMode::Copy, "C"},
        QuietCase{"StalledThenHalfClosedSplice", Quiet::StalledThenHalfClosed, RelayMode::Splice,
                  "C"},
        QuietCase{"StalledThenHalfClosedCopy", Quiet::StalledThenHalfClosed, RelayMode::Copy, "C"},
        QuietCase{"RequestThenSilenceSplice", Quiet::RequestThenSilence, RelayMode::Splice, "C"},
        QuietCase{"RequestThenSilenceCopy", Quiet::RequestThenSilence, RelayMode::Copy, "C"},
        QuietCase{"AnswerThenSilenceSplice", Quiet::AnswerThenSilence, RelayMode::Splice, "R"},
        QuietCase{"AnswerThenSilenceCopy", Quiet::AnswerThenSilence, RelayMode::Copy, "R"}),
    [](const auto& info) { return std::string(info.param.name); });

class TcpQuietLimitTest : public TcpEngineTest, public ::testing::WithParamInterface<RelayMode> {};

// Database pools and remote shells keep connections open and idle for hours; only a session one
// of whose directions has ended is ever cut for silence.
TEST_P(TcpQuietLimitTest, IdleSessionOpenBothWaysOutlivesTheLimit) {
    auto operation = engine.tcpOperation("127.0.0.1", remotePort);
    operation->relayMode = GetParam();
    operation->tcpTimeouts.quietMs = 200;
    ASSERT_TRUE(operation->start());
    {
        SessionEnds ends = openSession(listenPort(*operation), remoteListener);
        ASSERT_TRUE(pingBothWays(ends));
        // Silent for five times the limit.
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(operation->sessionCount.load(), 1);
        EXPECT_EQ(operation->liveSessions().size(), 1u);
        EXPECT_TRUE(pingBothWays(ends)) << "still relaying both ways";
    }
    EXPECT_TRUE(waitFor([&] { return operation->sessionCount.load() == 0; }));
    const std::vector<std::string> lines = stopAndCheck(*operation);
    EXPECT_EQ(LoggedEngine::countEvent(lines, ended), 1u);
}

// A half-closed connector whose remote host reads slowly: the pump's send waits longer than the
// limit at a time, but the bytes it handed over keep leaving, so the session is not silent.
TEST_P(TcpQuietLimitTest, SlowReaderKeepsAHalfClosedSessionAlive) {
    constexpr int limitMs = 2000;
    auto operation = engine.tcpOperation("127.0.0.1", remotePort);
    operation->relayMode = GetParam();
    operation->tcpTimeouts.quietMs = limitMs;
    ASSERT_TRUE(operation->start());
    SessionEnds ends = openSession(listenPort(*operation), remoteListener);
    ASSERT_TRUE(pingBothWays(ends));
    ASSERT_TRUE(sendUntilStalled(ends.connector));
    ends.connector.shutdown(SHUT_WR);
    // Twice the limit, 128 KiB every eighth of it: enough for the remote host's window to open
    // now and then (it stays shut until a good part of the buffer is free), so that the bytes
    // waiting toward it move on.
    std::vector<char> buffer(128 * 1024);
    for (int i = 0; i < 16; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(limitMs / 8));
        size_t got = 0;
        while (got < buffer.size()) {
            const ssize_t n = ::recv(ends.remote.fd(), buffer.data(), buffer.size() - got, 0);
            ASSERT_GT(n, 0) << "more was stuffed in than read here";
            got += static_cast<size_t>(n);
        }
    }
    EXPECT_EQ(operation->sessionCount.load(), 1) << "cut while its bytes still moved";
    // Read to the end: the session then ends as usual once the remote host closes too.
    EXPECT_TRUE(peerClosed(ends.remote, 30s));
    ends = SessionEnds();
    EXPECT_TRUE(waitFor([&] { return operation->sessionCount.load() == 0; }));
    const std::vector<std::string> lines = stopAndCheck(*operation);
    EXPECT_EQ(LoggedEngine::countEvent(lines, ended), 1u);
}

INSTANTIATE_TEST_SUITE_P(Modes, TcpQuietLimitTest,
                         ::testing::Values(RelayMode::Splice, RelayMode::Copy),
                         [](const auto& info) {
                             return std::string(info.param == RelayMode::Splice ? "Splice"
                                                                                : "Copy");
                         });

} // namespace
} // namespace zavrin::test
