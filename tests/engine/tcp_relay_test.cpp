#include "engine/forwarding_operation.h"
#include "logging/log_event.h"
#include "support/echo_server.h"
#include "support/engine_support.h"
#include "support/test_support.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zavrin::test {
namespace {

constexpr uint64_t bulkBytes = 64ull << 20;
constexpr size_t chunkBytes = 256 * 1024;
constexpr uint64_t requestBytes = 4ull << 20;

const std::string accepted = "Session accepted";
const std::string ended = "Session ended   ";
const std::string tooManySessions = "Session rejected - too many sessions";

// Position-determined pseudo-random bytes, so a lost, doubled or reordered block shows wherever
// the chunk boundaries fall.
uint8_t patternByte(uint64_t seed, uint64_t offset) {
    uint64_t z = seed + (offset >> 3) * 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    return static_cast<uint8_t>(z >> (8 * (offset & 7)));
}

bool sendPattern(const Socket& socket, uint64_t seed, uint64_t length) {
    std::vector<char> chunk(chunkBytes);
    for (uint64_t offset = 0; offset < length;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(chunkBytes, length - offset));
        for (size_t i = 0; i < n; ++i)
            chunk[i] = static_cast<char>(patternByte(seed, offset + i));
        if (!sendAll(socket, chunk.data(), n))
            return false;
        offset += n;
    }
    return true;
}

struct Received {
    uint64_t bytes = 0;
    uint64_t firstMismatch = UINT64_MAX;
};

Received receivePattern(const Socket& socket, uint64_t seed, uint64_t length) {
    Received result;
    std::vector<char> chunk(chunkBytes);
    while (result.bytes < length) {
        const ssize_t n = socket.receive(chunk.data(), chunk.size());
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            const uint64_t offset = result.bytes + static_cast<uint64_t>(i);
            if (result.firstMismatch == UINT64_MAX &&
                static_cast<uint8_t>(chunk[static_cast<size_t>(i)]) != patternByte(seed, offset))
                result.firstMismatch = offset;
        }
        result.bytes += static_cast<uint64_t>(n);
    }
    return result;
}

using TcpRelayTest = TcpEngineTest;

TEST_F(TcpRelayTest, BulkBothWaysAtOnceArrivesByteExactAndIsCounted) {
    auto operation = engine.tcpOperation("127.0.0.1", remotePort);
    ASSERT_TRUE(operation->start());
    {
        SessionEnds ends = openSession(listenPort(*operation), remoteListener);
        ASSERT_TRUE(ends.remote.valid());
        setReceiveTimeout(ends.connector, std::chrono::seconds(60));
        setReceiveTimeout(ends.remote, std::chrono::seconds(60));

        std::atomic<bool> connectorSent{false};
        std::atomic<bool> remoteSent{false};
        Received atRemote;
        std::thread connectorWriter(
            [&] { connectorSent = sendPattern(ends.connector, 1, bulkBytes); });
        std::thread remoteWriter([&] { remoteSent = sendPattern(ends.remote, 2, bulkBytes); });
        std::thread remoteReader([&] { atRemote = receivePattern(ends.remote, 1, bulkBytes); });
        const Received atConnector = receivePattern(ends.connector, 2, bulkBytes);
        connectorWriter.join();
        remoteWriter.join();
        remoteReader.join();

        EXPECT_TRUE(connectorSent.load());
        EXPECT_TRUE(remoteSent.load());
        EXPECT_EQ(atRemote.bytes, bulkBytes);
        EXPECT_EQ(atRemote.firstMismatch, UINT64_MAX);
        EXPECT_EQ(atConnector.bytes, bulkBytes);
        EXPECT_EQ(atConnector.firstMismatch, UINT64_MAX);
        EXPECT_EQ(operation->bytesFromConnectors.load(), static_cast<double>(bulkBytes));
        EXPECT_EQ(operation->bytesFromRemote.load(), static_cast<double>(bulkBytes));
        EXPECT_EQ(operation->totalSessions.load(), 1);
    }
    EXPECT_TRUE(waitFor([&] { return operation->sessionCount.load() == 0; }));
    const std::vector<std::string> lines = stopAndCheck(*operation);
    EXPECT_EQ(LoggedEngine::countEvent(lines, "Session accepted"), 1u);
    EXPECT_EQ(LoggedEngine::countEvent(lines, "Session ended   "), 1u);
}

enum class ClosingSide { Connector, Remote };

const char* sideName(ClosingSide side) {
    return side == ClosingSide::Connector ? "Connector" : "Remote";
}
void PrintTo(ClosingSide side, std::ostream* out) {
    *out << sideName(side);
}

class TcpSessionEndTest : public TcpRelayTest, public ::testing::WithParamInterface<ClosingSide> {};

// A close is passed on as the end of that direction; the session ends once both sides closed.
TEST_P(TcpSessionEndTest, EachSideClosingIsPassedOnAndBothClosedEndTheSessionOnce) {
    auto operation = engine.tcpOperation("127.0.0.1", remotePort);
    ASSERT_TRUE(operation->start());
    {
        SessionEnds ends = openSession(listenPort(*operation), remoteListener);
        ASSERT_TRUE(pingBothWays(ends));
        EXPECT_EQ(operation->activeSessions.load(), 1);
        EXPECT_EQ(engine.counters.sessionCount.load(), 1);

        Socket& closing = GetParam() == ClosingSide::Connector ? ends.connector : ends.remote;
        Socket& other = GetParam() == ClosingSide::Connector ? ends.remote : ends.connector;
        closing.close();
        EXPECT_TRUE(peerClosed(other));
        EXPECT_EQ(operation->sessionCount.load(), 1) << "the other direction is still open";
        other.close();
        EXPECT_TRUE(waitFor([&] { return operation->sessionCount.load() == 0; }));
        EXPECT_EQ(operation->activeSessions.load(), 0);
        EXPECT_EQ(engine.counters.sessionCount.load(), 0);
        EXPECT_EQ(operation->totalSessions.load(), 1);
    }
    const std::vector<std::string> lines = stopAndCheck(*operation);
    EXPECT_EQ(LoggedEngine::countEvent(lines, "Session accepted"), 1u);
    EXPECT_EQ(LoggedEngine::countEvent(lines, "Session ended   "), 1u);
}

INSTANTIATE_TEST_SUITE_P(Sides, TcpSessionEndTest,
                         ::testing::Values(ClosingSide::Connector, ClosingSide::Remote),
                         [](const auto& info) { return std::string(sideName(info.param)); });

// Both relay paths, each with either side doing what the case is about.
struct SideAndMode {
    ClosingSide side;
    RelayMode mode;
};

void PrintTo(const SideAndMode& c, std::ostream* out) {
    *out << sideName(c.side) << (c.mode == RelayMode::Splice ? "Splice" : "Copy");
}

const auto everySideAndMode =
    ::testing::Values(SideAndMode{ClosingSide::Connector, RelayMode::Splice},
                      SideAndMode{ClosingSide::Connector, RelayMode::Copy},
                      SideAndMode{ClosingSide::Remote, RelayMode::Splice},
                      SideAndMode{ClosingSide::Remote, RelayMode::Copy});

std::string caseName(const ::testing::TestParamInfo<SideAndMode>& info) {
    return std::string(sideName(info.param.side)) +
           (info.param.mode == RelayMode::Splice ? "Splice" : "Copy");
}

class TcpGonePeerTest : public TcpRelayTest, public ::testing::WithParamInterface<SideAndMode> {};

// The side of the case floods a peer that never reads until the pump toward that peer is stuck
// sending, then resets. Stuck sessions would keep their slots, threads and descriptors for ever;
// with maxSessions 3, three of them would refuse every later connector.
TEST_P(TcpGonePeerTest, ResetWhileThePumpIsStuckSendingEndsTheSessionAndFreesItsSlot) {
    const SideAndMode& c = GetParam();
    auto operation = engine.tcpOperation("127.0.0.1", remotePort);
    operation->relayMode = c.mode;
    operation->maxSessions = 3;
    ASSERT_TRUE(operation->start());
    const uint16_t port = listenPort(*operation);
    const int descriptorsIdle = openDescriptorCount();
    const int32_t threadsIdle = engine.counters.threadCount.load();

    std::vector<SessionEnds> sessions(3);
    for (SessionEnds& ends : sessions) {
        ends = openSession(port, remoteListener);
        ASSERT_TRUE(pingBothWays(ends));
        ASSERT_TRUE(
            sendUntilStalled(c.side == ClosingSide::Connector ? ends.connector : ends.remote));
    }
    {
        Socket refused = connectTcp(port);
        EXPECT_TRUE(peerClosed(refused)) << "the limit holds while the three are stuck";
    }
    for (SessionEnds& ends : sessions)
        resetAndClose(c.side == ClosingSide::Connector ? ends.connector : ends.remote);

    EXPECT_TRUE(waitFor([&] { return operation->sessionCount.load() == 0; }));
    // Pumps lower their thread counts just after the session counts.
    EXPECT_TRUE(waitFor([&] { return operation->threadCount.load() == 1; }));
    EXPECT_EQ(engine.counters.threadCount.load(), threadsIdle);
    // Nothing of the sessions is left open but the test's own peers that never read.
    EXPECT_TRUE(waitFor([&] { return openDescriptorCount() == descriptorsIdle + 3; }))
        << openDescriptorCount() << " open, " << descriptorsIdle << " + 3 expected";
    for (const SessionEnds& ends : sessions)
        EXPECT_TRUE(peerClosed(c.side == ClosingSide::Connector ? ends.remote : ends.connector));
    sessions.clear();
    {
        SessionEnds fourth = openSession(port, remoteListener);
        EXPECT_TRUE(pingBothWays(fourth));
    }
    EXPECT_TRUE(waitFor([&] { return operation->sessionCount.load() == 0; }));
    const std::vector<std::string> lines = stopAndCheck(*operation);
    EXPECT_EQ(LoggedEngine::countEvent(lines, accepted), 4u);
    EXPECT_EQ(LoggedEngine::countEvent(lines, ended), 4u);
    EXPECT_EQ(LoggedEngine::countEvent(lines, tooManySessions), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, TcpGonePeerTest, everySideAndMode, caseName);

class TcpHalfCloseTest : public TcpRelayTest, public ::testing::WithParamInterface<SideAndMode> {};

// Reads everything until the end of stream: true when exactly `length` pattern bytes came, then
// the end.
bool receivesPatternThenEnd(const Socket& socket, uint64_t seed, uint64_t length) {
    const Received received = receivePattern(socket, seed, length);
    char byte = 0;
    return received.bytes == length && received.firstMismatch == UINT64_MAX &&
           socket.receive(&byte, 1) == 0;
}

// The side of the case sends its request and shuts down its sending side; the whole answer must
// still reach it, then the end of stream, and the session ends once both sides are done.
TEST_P(TcpHalfCloseTest, ShuttingDownTheSendingSidePassesTheEndOnAndTheAnswerStillArrives) {
    const SideAndMode& c = GetParam();
    const bool connectorFirst = c.side == ClosingSide::Connector;
    std::optional<EchoServer> echo;
    if (connectorFirst)
        echo.emplace();
    auto operation = engine.tcpOperation("127.0.0.1", connectorFirst ? echo->port() : remotePort);
    operation->relayMode = c.mode;
    ASSERT_TRUE(operation->start());
    {
        Socket connector = connectTcp(listenPort(*operation));
        ASSERT_TRUE(connector.valid());
        setReceiveTimeout(connector, std::chrono::seconds(30));
        if (connectorFirst) {
            // The echo remote answers while it reads and closes once the end of stream came.
            std::thread writer([&] {
                EXPECT_TRUE(sendPattern(connector, 7, requestBytes));
                connector.shutdown(SHUT_WR);
            });
            EXPECT_TRUE(receivesPatternThenEnd(connector, 7, requestBytes));
            writer.join();
        } else {
            Socket remote = acceptWithin(remoteListener);
            ASSERT_TRUE(remote.valid());
            setReceiveTimeout(remote, std::chrono::seconds(30));
            std::thread server([&] {
                EXPECT_TRUE(sendPattern(remote, 8, requestBytes));
                remote.shutdown(SHUT_WR);
                EXPECT_TRUE(receivesPatternThenEnd(remote, 9, requestBytes));
            });
            // The connector answers only once the whole request and its end have arrived.
            EXPECT_TRUE(receivesPatternThenEnd(connector, 8, requestBytes));
            EXPECT_TRUE(sendPattern(connector, 9, requestBytes));
            connector.shutdown(SHUT_WR);
            server.join();
        }
        EXPECT_TRUE(waitFor([&] { return operation->sessionCount.load() == 0; }))
            << "both directions ended";
    }
    EXPECT_EQ(operation->bytesFromConnectors.load(), static_cast<double>(requestBytes));
    EXPECT_EQ(operation->bytesFromRemote.load(), static_cast<double>(requestBytes));
    echo.reset();
    const std::vector<std::string> lines = stopAndCheck(*operation);
    EXPECT_EQ(LoggedEngine::countEvent(lines, accepted), 1u);
    EXPECT_EQ(LoggedEngine::countEvent(lines, ended), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, TcpHalfCloseTest, everySideAndMode, caseName);

struct ConnectorAddressCase {
    const char* name;
    bool bounce;
    std::string remoteHost;
    UiLanguage language;
    std::string expectedRemoteHostText;
};

// Shows the case by its name rather than as a dump of its bytes.
void PrintTo(const ConnectorAddressCase& c, std::ostream* out) {
    *out << c.name;
}

class TcpConnectorAddressTest : public TcpRelayTest,
                                public ::testing::WithParamInterface<ConnectorAddressCase> {};

// The remote listener sits on 127.0.0.1, the connector's own address: the session only reaches
// it when the remote host is replaced by the connector's address.
TEST_P(TcpConnectorAddressTest, SessionGoesToConnectorsOwnAddress) {
    const ConnectorAddressCase& c = GetParam();
    engine.language = c.language;
    auto operation = engine.tcpOperation(c.remoteHost, remotePort);
    operation->bounce = c.bounce;
    ASSERT_TRUE(operation->start());
    uint16_t connectorPort = 0;
    {
        SessionEnds ends = openSession(listenPort(*operation), remoteListener);
        ASSERT_TRUE(ends.remote.valid());
        ASSERT_TRUE(pingBothWays(ends));
        SocketAddress local;
        ASSERT_TRUE(ends.connector.localAddress(&local).ok());
        connectorPort = local.port;
    }
    EXPECT_TRUE(waitFor([&] { return operation->sessionCount.load() == 0; }));
    const std::vector<std::string> lines = stopAndCheck(*operation);
    const std::string expected = std::string(eventText(SessionEvent::Accepted, c.language)) + "|" +
                                 c.expectedRemoteHostText + "|127.0.0.1|" +
                                 std::to_string(connectorPort) + "|TCP";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), expected), 1)
        << ::testing::PrintToString(lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TcpConnectorAddressTest,
    ::testing::Values(ConnectorAddressCase{"BounceEnglish", true, "no-such-host.invalid",
                                           languageEnglish, "~\\_Client_/~"},
                      ConnectorAddressCase{"BounceGerman", true, "no-such-host.invalid",
                                           languageGerman, "~\\_Klient_/~"},
                      ConnectorAddressCase{"BlankSpaces", false, "   ", languageEnglish, "   "},
                      ConnectorAddressCase{"BlankTabs", false, "\t \t", languageEnglish, "\t \t"},
                      ConnectorAddressCase{"Empty", false, "", languageEnglish, ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zavrin::test
