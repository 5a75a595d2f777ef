#include "engine/relay_channel.h"
#include "platform/thread_start.h"
#include "support/engine_support.h"
#include "support/test_support.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

using test::connectTcp;
using test::listenTcp;

// Two connected TCP sockets on loopback: what one writes, the other reads.
struct Connection {
    Socket near;
    Socket far;
};

Connection connectPair() {
    uint16_t port = 0;
    Socket listener = listenTcp(&port);
    Connection pair;
    pair.near = connectTcp(port);
    pair.far = listener.accept(nullptr);
    test::setReceiveTimeout(pair.near, std::chrono::seconds(10));
    test::setReceiveTimeout(pair.far, std::chrono::seconds(10));
    return pair;
}

size_t queuedBytes(const Socket& socket) {
    int queued = 0;
    ioctl(socket.fd(), FIONREAD, &queued);
    return static_cast<size_t>(queued);
}

std::string pattern(size_t length) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7) % 26);
    return bytes;
}

// Relays until the sender closes; returns the blocks' total.
size_t relayUntilClosed(RelayChannel& channel, size_t* largestBlock) {
    size_t total = 0;
    for (int blocks = 0; blocks < 100000; ++blocks) {
        const ssize_t received = channel.receiveBlock();
        if (received <= 0)
            break;
        total += static_cast<size_t>(received);
        *largestBlock = std::max(*largestBlock, static_cast<size_t>(received));
        if (!channel.sendBlock())
            break;
    }
    return total;
}

struct RelayCase {
    const char* name;
    RelayMode mode;
    bool withoutDescriptors; // no descriptor left for the pipe
    bool splices;
};

class RelayChannelMoves : public ::testing::TestWithParam<RelayCase> {};

TEST_P(RelayChannelMoves, EveryByteInOrderInBlocksOfAtMost64KiB) {
    Connection in = connectPair();
    Connection out = connectPair();
    const std::string sent = pattern(1'000'003);
    // A first full block already waits, so the first receive takes a whole one.
    constexpr size_t head = relayBlockSize;
    ASSERT_TRUE(sendAll(in.near, sent.data(), head));
    ASSERT_TRUE(test::waitFor([&] { return queuedBytes(in.far) >= head; }));
    std::atomic<int> started{0};
    std::thread writer([&] {
        started.fetch_add(1);
        EXPECT_TRUE(sendAll(in.near, sent.data() + head, sent.size() - head));
        in.near.shutdown(SHUT_WR);
    });
    std::string arrived;
    std::thread reader([&] {
        started.fetch_add(1);
        arrived = test::receiveExactly(out.far, sent.size() + 1);
    });
    // Sanitizer checks made while a thread starts need descriptors of their own.
    ASSERT_TRUE(test::waitFor([&] { return started.load() == 2; }));

    RelayChannel channel(in.far, out.near, GetParam().mode);
    rlimit saved{};
    if (GetParam().withoutDescriptors) {
        getrlimit(RLIMIT_NOFILE, &saved);
        rlimit tight = saved;
        tight.rlim_cur = static_cast<rlim_t>(std::max({in.far.fd(), out.near.fd()}) + 1);
        setrlimit(RLIMIT_NOFILE, &tight);
    }
    size_t largestBlock = 0;
    // The first block opens (or fails to open) the pipe.
    const size_t total = relayUntilClosed(channel, &largestBlock);
    if (GetParam().withoutDescriptors)
        setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(channel.splicing(), GetParam().splices);
    out.near.shutdown(SHUT_WR);
    writer.join();
    reader.join();

    EXPECT_EQ(total, sent.size());
    EXPECT_LE(largestBlock, maxRelayBlockSize);
    EXPECT_TRUE(arrived == sent) << "bytes lost, duplicated or reordered";
}

INSTANTIATE_TEST_SUITE_P(SpliceAndCopy, RelayChannelMoves,
                         ::testing::Values(RelayCase{"Splice", RelayMode::Splice, false, true},
                                           RelayCase{"Copy", RelayMode::Copy, false, false},
                                           RelayCase{"NoDescriptorForAPipe", RelayMode::Splice,
                                                     true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Bytes waiting beyond a block are taken in longer splices, up to the largest block; a short
// block starts small again, so that a conversation's messages are passed on as they come.
TEST(RelayChannel, BlocksGrowWhileBytesWaitAndStartSmallAgainAfterAShortOne) {
    Connection in = connectPair();
    Connection out = connectPair();
    const std::string waiting = pattern(relayBlockSize + 2 * relayBlockSize + maxRelayBlockSize);
    std::thread writer([&] { EXPECT_TRUE(sendAll(in.near, waiting.data(), waiting.size())); });
    RelayChannel channel(in.far, out.near);
    std::vector<size_t> blocks;
    std::string arrived;
    // Each block is taken only once all of it waits, so that none comes short by timing.
    for (size_t expected : {relayBlockSize, 2 * relayBlockSize, maxRelayBlockSize}) {
        ASSERT_TRUE(test::waitFor([&] { return queuedBytes(in.far) >= expected; }));
        const ssize_t received = channel.receiveBlock();
        ASSERT_GT(received, 0);
        blocks.push_back(static_cast<size_t>(received));
        ASSERT_TRUE(channel.sendBlock());
        arrived += test::receiveExactly(out.far, static_cast<size_t>(received));
    }
    writer.join();
    if (!channel.splicing())
        GTEST_SKIP() << "no splice between these sockets";
    EXPECT_EQ(blocks, (std::vector<size_t>{relayBlockSize, 2 * relayBlockSize, maxRelayBlockSize}));
    EXPECT_TRUE(arrived == waiting) << "bytes lost, duplicated or reordered";

    // A short block, then a long wait: the next block is a small one again.
    ASSERT_TRUE(sendAll(in.near, "x", 1));
    ASSERT_EQ(channel.receiveBlock(), 1);
    ASSERT_TRUE(channel.sendBlock());
    EXPECT_EQ(test::receiveExactly(out.far, 1), "x");
    const std::string more = pattern(2 * relayBlockSize);
    ASSERT_TRUE(sendAll(in.near, more.data(), more.size()));
    ASSERT_TRUE(test::waitFor([&] { return queuedBytes(in.far) >= more.size(); }));
    EXPECT_EQ(channel.receiveBlock(), static_cast<ssize_t>(relayBlockSize));
}

// A conversation's messages go through the buffer and bulk through the pipe; at each change of
// way the bytes must stay in order, none left behind in the way not taken.
TEST(RelayChannel, MessagesAndBurstsInTurnArriveInOrder) {
    Connection in = connectPair();
    Connection out = connectPair();
    RelayChannel channel(in.far, out.near);
    std::string sent;
    std::string arrived;
    const auto relay = [&](const std::string& bytes) {
        sent += bytes;
        std::thread writer([&] { EXPECT_TRUE(sendAll(in.near, bytes.data(), bytes.size())); });
        size_t taken = 0;
        while (taken < bytes.size()) {
            const ssize_t received = channel.receiveBlock();
            ASSERT_GT(received, 0);
            ASSERT_TRUE(channel.sendBlock());
            arrived += test::receiveExactly(out.far, static_cast<size_t>(received));
            taken += static_cast<size_t>(received);
        }
        writer.join();
    };
    for (int turn = 0; turn < 3; ++turn) {
        for (int message = 0; message < 4; ++message)
            relay(pattern(100 + static_cast<size_t>(turn * 10 + message)));
        relay(pattern(300'001));
    }
    EXPECT_EQ(arrived.size(), sent.size());
    EXPECT_TRUE(arrived == sent) << "bytes lost, duplicated or reordered";
}

TEST(RelayChannel, OrderlyCloseIsZeroAndLeavesNothingOpen) {
    const int before = test::openDescriptorCount();
    {
        Connection in = connectPair();
        Connection out = connectPair();
        RelayChannel channel(in.far, out.near);
        ASSERT_TRUE(sendAll(in.near, "hi", 2));
        EXPECT_EQ(channel.receiveBlock(), 2);
        EXPECT_TRUE(channel.sendBlock());
        EXPECT_EQ(test::receiveExactly(out.far, 2), "hi");
        in.near.shutdown(SHUT_WR);
        EXPECT_EQ(channel.receiveBlock(), 0);
    }
    EXPECT_EQ(test::openDescriptorCount(), before);
}

TEST(RelayChannel, FailedReceiveIsMinusOne) {
    Connection in = connectPair();
    Connection out = connectPair();
    RelayChannel channel(in.far, out.near);
    // A reset connection fails the receive rather than ending it orderly.
    linger abort{1, 0};
    setsockopt(in.near.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ASSERT_TRUE(sendAll(in.far, "x", 1)); // unread data on the closing side forces a reset
    in.near.close();
    EXPECT_EQ(channel.receiveBlock(), -1);
}

// A channel holds its pipe only while bytes flow: channels that wait between their blocks take
// turns with one pipe, and the last channel to go closes it.
TEST(RelayChannel, IdleChannelsHoldNoPipeOfTheirOwnAndLeaveNoneBehind) {
    constexpr int channelCount = 4;
    std::vector<Connection> ins;
    std::vector<Connection> outs;
    for (int i = 0; i < channelCount; ++i) {
        ins.push_back(connectPair());
        outs.push_back(connectPair());
        ASSERT_TRUE(ins.back().far.setNonBlocking().ok());
    }
    const int before = test::openDescriptorCount();
    {
        std::vector<std::unique_ptr<RelayChannel>> channels;
        for (int i = 0; i < channelCount; ++i) {
            channels.push_back(std::make_unique<RelayChannel>(ins[i].far, outs[i].near));
            ASSERT_TRUE(sendAll(ins[i].near, "hi", 2));
            ASSERT_TRUE(test::waitFor([&] { return queuedBytes(ins[i].far) == 2; }));
            ASSERT_EQ(channels.back()->receiveBlock(), 2);
            ASSERT_TRUE(channels.back()->sendBlock());
            EXPECT_EQ(test::receiveExactly(outs[i].far, 2), "hi");
            EXPECT_TRUE(channels.back()->splicing());
            // It waits for more, finds the end of stream and is done with its pipe.
            ins[i].near.shutdown(SHUT_WR);
            EXPECT_EQ(channels.back()->receiveBlock(), 0);
        }
        EXPECT_EQ(test::openDescriptorCount(), before + 2) << "one pipe for all four";
    }
    EXPECT_EQ(test::openDescriptorCount(), before);
}

// On a thread as the engine starts them, which has SIGPIPE blocked.
TEST(RelayChannel, SendingIntoAClosedConnectionFailsWithoutSigpipe) {
    Connection in = connectPair();
    Connection out = connectPair();
    std::atomic<bool> done{false};
    bool splicing = false;
    bool delivered = true;
    bool pipeSignalPending = true;
    ASSERT_TRUE(startThread("zv-test-relay", [&] {
        {
            RelayChannel channel(in.far, out.near);
            out.far.close();
            // Full blocks: the peer's reset must end a splice of many pages, not only a small
            // copy.
            const std::string block = pattern(relayBlockSize);
            // The first sends may still be taken before the reset arrives; a few blocks settle
            // it.
            for (int i = 0; i < 200 && delivered; ++i) {
                if (!sendAll(in.near, block.data(), block.size()) ||
                    !test::waitFor([&] { return queuedBytes(in.far) >= block.size(); }))
                    break;
                size_t taken = 0;
                while (delivered && taken < block.size()) {
                    const ssize_t received = channel.receiveBlock();
                    if (received <= 0)
                        break;
                    taken += static_cast<size_t>(received);
                    delivered = channel.sendBlock();
                }
            }
            splicing = channel.splicing();
        }
        sigset_t pending;
        sigpending(&pending);
        pipeSignalPending = sigismember(&pending, SIGPIPE) == 1;
        done.store(true);
    }));
    // Reaching the end of the body means no SIGPIPE ended the process.
    ASSERT_TRUE(test::waitFor([&] { return done.load(); }));
    EXPECT_TRUE(splicing);
    EXPECT_FALSE(delivered);
    EXPECT_FALSE(pipeSignalPending) << "the failed splice left its SIGPIPE for a later body";
}

// A channel between sockets that never block, as the pumps use it.
class RelayChannelWaits : public ::testing::TestWithParam<RelayMode> {
protected:
    void SetUp() override {
        ASSERT_TRUE(in.far.setNonBlocking().ok());
        ASSERT_TRUE(out.near.setNonBlocking().ok());
    }

    // Fills everything between `out.near` and `out.far`, which does not read; returns the bytes.
    // The first "would block" is not the end: room opens again as the far end's
    // acknowledgements come in, later on a busy machine. Full is when a whole settling wait
    // has opened no room at all.
    size_t fillOut() {
        const std::string block = pattern(relayBlockSize);
        size_t queued = 0;
        for (int round = 0; round < 100; ++round) {
            size_t added = 0;
            for (int i = 0; i < 1024; ++i) {
                const ssize_t n = ::send(out.near.fd(), block.data(), block.size(), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                added += static_cast<size_t>(n);
            }
            queued += added;
            if (round > 0 && added == 0)
                break;
            pollfd p{out.near.fd(), POLLOUT, 0};
            (void)::poll(&p, 1, settleMs);
        }
        return queued;
    }

    static constexpr int settleMs = 300;

    // Runs `call` on a thread of its own and waits for it; if it is still waiting after a
    // generous while, `unblock` ends the wait, and false tells the test that it had to.
    bool returnsByItself(const std::function<void()>& call, const std::function<void()>& unblock) {
        std::atomic<bool> done{false};
        std::thread caller([&] {
            call();
            done.store(true);
        });
        const bool byItself = test::waitFor([&] { return done.load(); });
        if (!byItself)
            unblock();
        caller.join();
        return byItself;
    }

    Connection in = connectPair();
    Connection out = connectPair();
};

TEST_P(RelayChannelWaits, ReceiveEndsWhenTheReceiverFails) {
    RelayChannel channel(in.far, out.near, GetParam());
    ssize_t received = 0;
    std::thread resetter([&] { test::resetAndClose(out.far); });
    EXPECT_TRUE(returnsByItself([&] { received = channel.receiveBlock(); },
                                [&] { in.near.shutdown(SHUT_WR); }));
    resetter.join();
    EXPECT_EQ(received, -1);
}

TEST_P(RelayChannelWaits, SendEndsWhenTheSenderFails) {
    RelayChannel channel(in.far, out.near, GetParam());
    fillOut();
    ASSERT_TRUE(sendAll(in.near, "block", 5));
    ASSERT_EQ(channel.receiveBlock(), 5);
    bool sent = true;
    std::thread resetter([&] { test::resetAndClose(in.near); });
    EXPECT_TRUE(returnsByItself([&] { sent = channel.sendBlock(); }, [&] { out.far.close(); }));
    resetter.join();
    EXPECT_FALSE(sent);
}

// The sender has ended its stream and the other direction is done too, so its socket hangs up in
// order; the block it sent before still has to reach a receiver that reads later.
TEST_P(RelayChannelWaits, SendOutlivesAnOrderlyHangUpOfTheSender) {
    RelayChannel channel(in.far, out.near, GetParam());
    const size_t queued = fillOut();
    ASSERT_TRUE(sendAll(in.near, "block", 5));
    ASSERT_EQ(channel.receiveBlock(), 5);
    in.near.shutdown(SHUT_WR);
    in.far.shutdown(SHUT_WR);
    bool sent = false;
    std::thread reader([&] {
        // Only once the sender has hung up: a wait that gives up on it would have done so.
        EXPECT_TRUE(test::waitFor([&] {
            pollfd p{in.far.fd(), 0, 0};
            return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
        }));
        EXPECT_EQ(test::receiveExactly(out.far, queued + 5).size(), queued + 5);
    });
    EXPECT_TRUE(returnsByItself([&] { sent = channel.sendBlock(); }, [&] { out.far.close(); }));
    reader.join();
    EXPECT_TRUE(sent);
}

// After a few message-sized blocks the channel first looks for the next one without sleeping;
// the receiver failing still ends that wait, and every message before it went through whole.
TEST_P(RelayChannelWaits, ConversationStillNoticesTheReceiverFailing) {
    RelayChannel channel(in.far, out.near, GetParam());
    for (int i = 0; i < 4; ++i) {
        const std::string message = "message " + std::to_string(i);
        ASSERT_TRUE(sendAll(in.near, message.data(), message.size()));
        ASSERT_EQ(channel.receiveBlock(), static_cast<ssize_t>(message.size()));
        ASSERT_TRUE(channel.sendBlock());
        EXPECT_EQ(test::receiveExactly(out.far, message.size()), message);
    }
    ssize_t received = 0;
    std::thread resetter([&] { test::resetAndClose(out.far); });
    EXPECT_TRUE(returnsByItself([&] { received = channel.receiveBlock(); },
                                [&] { in.near.shutdown(SHUT_WR); }));
    resetter.join();
    EXPECT_EQ(received, -1);
}

INSTANTIATE_TEST_SUITE_P(SpliceAndCopy, RelayChannelWaits,
                         ::testing::Values(RelayMode::Splice, RelayMode::Copy),
                         [](const auto& info) {
                             return std::string(info.param == RelayMode::Splice ? "Splice"
                                                                                : "Copy");
                         });

} // namespace
} // namespace zavrin
