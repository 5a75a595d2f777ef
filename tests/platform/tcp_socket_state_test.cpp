// The TCP stand-ins a relay judges and ends its connections with: the acknowledged-progress probe,
// the reset (now, or as the close), and the connect with a bound of its own. Real sockets on
// loopback.
#include "platform/bounded_connect.h"
#include "platform/clock.h"
#include "platform/tcp_progress.h"
#include "platform/tcp_reset.h"
#include "support/test_support.h"

#include <cerrno>
#include <chrono>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>

#include <gtest/gtest.h>

namespace zavrin::test {
namespace {

using namespace std::chrono_literals;

struct Pair {
    Socket client;
    Socket server;
};

Pair connectedPair(int serverReceiveBuffer = 0) {
    uint16_t port = 0;
    Socket listener = listenTcp(&port);
    if (serverReceiveBuffer > 0)
        setsockopt(listener.fd(), SOL_SOCKET, SO_RCVBUF, &serverReceiveBuffer,
                   sizeof serverReceiveBuffer);
    Pair pair;
    pair.client = connectTcp(port);
    pair.server = listener.accept(nullptr);
    setReceiveTimeout(pair.client, 10s);
    setReceiveTimeout(pair.server, 10s);
    return pair;
}

// Sends without blocking until the peer, which does not read, takes nothing more.
size_t stuff(const Socket& socket) {
    const std::string block(65536, 'x');
    size_t sent = 0;
    for (int idle = 0; idle < 20;) {
        const ssize_t n =
            ::send(socket.fd(), block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            idle = 0;
        } else {
            ++idle;
            std::this_thread::sleep_for(10ms);
        }
    }
    return sent;
}

TEST(TcpProgress, CountsWhatThePeerAcknowledgesAndWhatWaits) {
    Pair pair = connectedPair(4096);
    const std::optional<TcpProgress> before = tcpProgress(pair.client.fd());
    ASSERT_TRUE(before);
    EXPECT_EQ(before->waiting, 0u);

    ASSERT_TRUE(sendAll(pair.client, "hello", 5));
    ASSERT_EQ(receiveExactly(pair.server, 5), "hello");
    ASSERT_TRUE(waitFor([&] { return tcpProgress(pair.client.fd())->acked >= before->acked + 5; }));

    // A peer that reads nothing: bytes wait, the acknowledged count stands still.
    const size_t stuffed = stuff(pair.client);
    const TcpProgress stuck = *tcpProgress(pair.client.fd());
    EXPECT_GT(stuck.waiting, 0u);
    EXPECT_LE(stuck.waiting, stuffed);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(tcpProgress(pair.client.fd())->acked, stuck.acked);

    // It reads: what it takes is acknowledged, however much is sent meanwhile.
    EXPECT_EQ(receiveExactly(pair.server, stuffed).size(), stuffed);
    EXPECT_TRUE(waitFor([&] {
        const TcpProgress now = *tcpProgress(pair.client.fd());
        return now.waiting == 0 && now.acked >= stuck.acked + stuck.waiting;
    }));
}

TEST(TcpProgress, NothingForASocketThatIsNotTcp) {
    uint16_t port = 0;
    Socket datagrams = bindUdp(&port);
    EXPECT_FALSE(tcpProgress(datagrams.fd()));
    EXPECT_FALSE(tcpProgress(-1));
}

enum class ResetWay { Now, AsTheClose };

// The peer learns of the cut as a reset, even with bytes it has not read yet before it; a
// reset now leaves the descriptor open, and a wait on it wakes.
TEST(TcpReset, PeerSeesAResetNotAnEndOfStream) {
    for (const ResetWay way : {ResetWay::Now, ResetWay::AsTheClose}) {
        SCOPED_TRACE(way == ResetWay::Now ? "now" : "as the close");
        Pair pair = connectedPair();
        ASSERT_TRUE(sendAll(pair.server, "partial", 7));
        // Unsent bytes toward a peer that reads nothing are dropped, never delivered late.
        stuff(pair.server);
        std::thread waiter;
        std::atomic<bool> woke{false};
        if (way == ResetWay::Now) {
            waiter = std::thread([&] {
                pollfd p{pair.server.fd(), POLLIN, 0};
                ::poll(&p, 1, 10000);
                woke.store((p.revents & (POLLHUP | POLLERR)) != 0);
            });
            std::this_thread::sleep_for(100ms);
            EXPECT_TRUE(resetNow(pair.server.fd()));
            waiter.join();
            EXPECT_TRUE(woke.load()) << "a wait on the reset socket wakes";
            EXPECT_TRUE(pair.server.valid());
            pair.server.close();
        } else {
            closeWithReset(UniqueFd(pair.server.release()));
        }
        char buffer[65536];
        ssize_t n;
        do
            n = ::recv(pair.client.fd(), buffer, sizeof buffer, 0);
        while (n > 0);
        EXPECT_EQ(n, -1);
        EXPECT_EQ(errno, ECONNRESET);
    }
}

// A listener with a full queue drops every SYN: the system would retry for minutes.
struct SilentRemote {
    SilentRemote() {
        listener = listenTcp(&port, 0);
        filler = connectTcp(port);
    }
    Socket listener;
    Socket filler;
    uint16_t port = 0;
};

TEST(BoundedConnect, ConnectsAndRefuses) {
    uint16_t port = 0;
    Socket listener = listenTcp(&port);
    Socket socket = Socket::tcp();
    ASSERT_TRUE(socket.setNonBlocking().ok());
    EXPECT_TRUE(connectWithin(socket, {loopback(), port}, 5000).ok());

    Socket refused = Socket::tcp();
    ASSERT_TRUE(refused.setNonBlocking().ok());
    const SysResult result = connectWithin(refused, {loopback(), unusedTcpPort()}, 5000);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.error(), ECONNREFUSED);
}

TEST(BoundedConnect, GivesUpAtItsBound) {
    SilentRemote remote;
    Socket socket = Socket::tcp();
    ASSERT_TRUE(socket.setNonBlocking().ok());
    const int64_t began = monotonicMs();
    const SysResult result = connectWithin(socket, {loopback(), remote.port}, 1500);
    const int64_t took = monotonicMs() - began;
    EXPECT_EQ(result.error(), ETIMEDOUT);
    EXPECT_GE(took, 1500);
    EXPECT_LT(took, 5000);
}

TEST(BoundedConnect, ShutdownFromAnotherThreadEndsTheWaitAtOnce) {
    SilentRemote remote;
    Socket socket = Socket::tcp();
    ASSERT_TRUE(socket.setNonBlocking().ok());
    std::thread stopper([&] {
        std::this_thread::sleep_for(200ms);
        socket.shutdown(SHUT_RDWR);
    });
    const int64_t began = monotonicMs();
    const SysResult result = connectWithin(socket, {loopback(), remote.port}, 60000);
    stopper.join();
    EXPECT_FALSE(result.ok());
    EXPECT_LT(monotonicMs() - began, 5000);
}

} // namespace
} // namespace zavrin::test
