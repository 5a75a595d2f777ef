#include "engine/engine_counters.h"
#include "engine/forwarding_operation.h"
#include "platform/event_loop.h"
#include "support/engine_support.h"
#include "support/test_support.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <sys/socket.h>
#include <vector>

#include <gtest/gtest.h>

namespace zavrin::test {
namespace {

const std::string accepted = "Session accepted";
const std::string tooManyThreads = "Session rejected - too many threads";

// The sessions' pumps and setups are tasks on event loops, but what the panel, `status` and the
// admission limits count must be what it was with a thread for each, however many loops run.
class TcpLoopCountTest : public TcpEngineTest, public ::testing::WithParamInterface<int> {
protected:
    // `maxSessions` is set before the start: a running operation reads its live configuration.
    std::unique_ptr<ForwardingOperation> startOperation(uint16_t port, int32_t maxSessions = 100) {
        auto operation = engine.tcpOperation("127.0.0.1", port);
        operation->loopCount = GetParam();
        operation->maxSessions = maxSessions;
        EXPECT_TRUE(operation->start());
        EXPECT_TRUE(operation->loops);
        if (operation->loops) {
            EXPECT_EQ(operation->loops->size(), static_cast<size_t>(GetParam()));
        }
        return operation;
    }

    // Both counts, the operation's and the application's, at `expected`.
    bool threadsAre(const ForwardingOperation& operation, int32_t expected) {
        return waitFor([&] {
            return operation.threadCount.load() == expected &&
                   engine.counters.threadCount.load() == expected;
        });
    }
};

TEST_P(TcpLoopCountTest, ListenerSetupAndPumpsCountAsTheThreadsTheyStandFor) {
    StalledRemote stalled;
    ASSERT_TRUE(stalled.valid());
    auto operation = startOperation(remotePort);
    auto slow = startOperation(stalled.port);
    const uint16_t port = listenPort(*operation);
    // Two running operations: one listener thread each.
    EXPECT_EQ(operation->threadCount.load(), 1);
    EXPECT_EQ(slow->threadCount.load(), 1);
    EXPECT_EQ(engine.counters.threadCount.load(), 2);

    // A setup in progress is one more, and a pending setup.
    Socket connecting = connectTcp(listenPort(*slow));
    ASSERT_TRUE(connecting.valid());
    ASSERT_TRUE(waitFor([&] { return engine.counters.pendingSetups.load() == 1; }));
    EXPECT_EQ(slow->threadCount.load(), 2);
    EXPECT_EQ(slow->setupsInProgress.load(), 1);
    EXPECT_EQ(engine.counters.threadCount.load(), 3);

    // Each established session two: its pumps.
    std::vector<SessionEnds> sessions;
    for (int i = 1; i <= 3; ++i) {
        sessions.push_back(openSession(port, remoteListener));
        ASSERT_TRUE(pingBothWays(sessions.back()));
        EXPECT_TRUE(waitFor([&] { return operation->threadCount.load() == 1 + 2 * i; }));
        EXPECT_EQ(operation->sessionCount.load(), i);
        EXPECT_EQ(engine.counters.threadCount.load(), 3 + 2 * i);
    }
    EXPECT_EQ(engine.counters.pendingSetups.load(), 1);

    // A half-closed session has one pump left; a closed one none.
    ASSERT_EQ(::shutdown(sessions[0].connector.fd(), SHUT_WR), 0);
    EXPECT_TRUE(peerClosed(sessions[0].remote));
    EXPECT_TRUE(waitFor([&] { return operation->threadCount.load() == 6; }));
    EXPECT_EQ(operation->sessionCount.load(), 3);
    sessions[0].remote.close();
    EXPECT_TRUE(waitFor([&] { return operation->threadCount.load() == 5; }));
    EXPECT_EQ(operation->sessionCount.load(), 2);

    stalled.refuse();
    EXPECT_TRUE(peerClosed(connecting));
    EXPECT_TRUE(waitFor([&] { return slow->threadCount.load() == 1; }, std::chrono::seconds(90)));
    EXPECT_EQ(engine.counters.pendingSetups.load(), 0);
    stopOperation(*slow);
    connecting.close();
    sessions.clear();
    EXPECT_TRUE(waitFor([&] { return operation->threadCount.load() == 1; }));
    stopAndCheck(*operation);
    expectQuiet(*slow, engine.counters);
}

// The limits read the same counts: the thread budget refuses at the same number of counted
// threads, and the setups in progress at the same number of pending setups.
TEST_P(TcpLoopCountTest, ThreadBudgetAndPendingSetupsRefuseAtTheSameNumbers) {
    StalledRemote stalled;
    ASSERT_TRUE(stalled.valid());
    auto operation = startOperation(remotePort);
    const uint16_t port = listenPort(*operation);
    SessionEnds living = openSession(port, remoteListener);
    ASSERT_TRUE(pingBothWays(living));
    ASSERT_TRUE(threadsAre(*operation, 3));
    // With the listener and the session's pumps: one below the budget, then at it.
    engine.counters.threadCount.fetch_add(threadBudget - 4);
    {
        SessionEnds admitted = openSession(port, remoteListener);
        EXPECT_TRUE(pingBothWays(admitted));
    }
    EXPECT_TRUE(waitFor([&] { return operation->threadCount.load() == 3; }));
    engine.counters.threadCount.fetch_add(1);
    {
        Socket refused = connectTcp(port);
        EXPECT_TRUE(peerClosed(refused));
        EXPECT_TRUE(engine.waitForEvent(tooManyThreads));
    }
    engine.counters.threadCount.fetch_sub(threadBudget - 3);
    living.connector.close();
    living.remote.close();
    EXPECT_TRUE(waitFor([&] { return operation->sessionCount.load() == 0; }));

    // Setups to a remote that never answers, up to the most in progress, then a refusal.
    auto slow = startOperation(stalled.port, 2 * maxPendingSetups);
    const uint16_t slowPort = listenPort(*slow);
    std::vector<Socket> connecting;
    for (int i = 1; i <= maxPendingSetups; ++i) {
        connecting.push_back(connectTcp(slowPort));
        ASSERT_TRUE(connecting.back().valid());
        ASSERT_TRUE(waitFor([&] { return engine.counters.pendingSetups.load() == i; }));
    }
    EXPECT_EQ(slow->threadCount.load(), 1 + maxPendingSetups);
    Socket refused = connectTcp(slowPort);
    EXPECT_TRUE(peerClosed(refused));
    EXPECT_TRUE(engine.waitForEvent(tooManyThreads, 2));
    EXPECT_EQ(engine.counters.pendingSetups.load(), maxPendingSetups);
    stalled.refuse();
    EXPECT_TRUE(waitFor([&] { return engine.counters.pendingSetups.load() == 0; },
                        std::chrono::seconds(90)));
    connecting.clear();
    refused.close();
    stopOperation(*slow);
    const std::vector<std::string> lines = stopAndCheck(*operation);
    EXPECT_EQ(LoggedEngine::countEvent(lines, tooManyThreads), 2u);
    EXPECT_EQ(LoggedEngine::countEvent(lines, accepted), 2u);
    expectQuiet(*slow, engine.counters);
}

INSTANTIATE_TEST_SUITE_P(Loops, TcpLoopCountTest, ::testing::Values(1, 4),
                         [](const auto& info) { return std::to_string(info.param) + "Loops"; });

enum class Closing { Shutdown, Close };

struct FinCase {
    const char* name;
    RelayMode mode;
    size_t bytes;
    Closing closing;
    bool fromRemote;
};

void PrintTo(const FinCase& c, std::ostream* out) {
    *out << c.name;
}

class TcpFinTest : public TcpEngineTest, public ::testing::WithParamInterface<FinCase> {};

// A peer that writes and ends its stream at once sends its last bytes and its end together;
// the loop must pass on both, not take the short read for "nothing more" and leave the session
// waiting with the end of stream unread.
TEST_P(TcpFinTest, WriteThenEndAtOnceArrivesWholeAndEndsTheSession) {
    const FinCase& c = GetParam();
    auto operation = engine.tcpOperation("127.0.0.1", remotePort);
    operation->relayMode = c.mode;
    operation->loopCount = 2;
    ASSERT_TRUE(operation->start());
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        SessionEnds ends = openSession(listenPort(*operation), remoteListener);
        ASSERT_TRUE(pingBothWays(ends));
        Socket& writer = c.fromRemote ? ends.remote : ends.connector;
        Socket& reader = c.fromRemote ? ends.connector : ends.remote;
        const std::string bytes(c.bytes, 'w');
        ASSERT_TRUE(sendAll(writer, bytes.data(), bytes.size()));
        if (c.closing == Closing::Shutdown)
            ASSERT_EQ(::shutdown(writer.fd(), SHUT_WR), 0);
        else
            writer.close();
        EXPECT_EQ(receiveExactly(reader, bytes.size()).size(), bytes.size());
        EXPECT_TRUE(peerClosed(reader)) << "the end of stream was not passed on";
        if (c.closing == Closing::Shutdown)
            writer.close();
        reader.close();
        EXPECT_TRUE(waitFor([&] { return operation->sessionCount.load() == 0; }))
            << "the session still waits";
    }
    stopAndCheck(*operation);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TcpFinTest,
    ::testing::Values(
        FinCase{"OneByteCopyFromRemote", RelayMode::Copy, 1, Closing::Shutdown, true},
        FinCase{"MessageCopyFromConnector", RelayMode::Copy, 300, Closing::Close, false},
        FinCase{"MessageSpliceFromRemote", RelayMode::Splice, 300, Closing::Close, true},
        FinCase{"BulkSpliceFromRemote", RelayMode::Splice, 200000, Closing::Shutdown, true},
        FinCase{"BulkCopyFromConnector", RelayMode::Copy, 200000, Closing::Shutdown, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zavrin::test
