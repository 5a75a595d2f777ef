// Unix stream sockets of the control channel: connecting, what "nobody listens" looks like, and
// lines read from a stream however it arrives.
#include "platform/local_socket.h"
#include "support/test_support.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

using namespace std::chrono_literals;

Deadline soon(std::chrono::milliseconds after = 5s) {
    return Deadline::clock::now() + after;
}

struct Pair {
    UniqueFd listener;
    UniqueFd client;
    UniqueFd server;
};

Pair connectedPair(const std::string& path) {
    Pair pair;
    Result<UniqueFd> listener = listenLocalStream(path, 4);
    EXPECT_TRUE(listener.ok());
    Result<UniqueFd> client = connectLocalStream(path, soon());
    EXPECT_TRUE(client.ok());
    if (!listener || !client)
        return pair;
    pair.listener = std::move(listener).value();
    pair.client = std::move(client).value();
    pair.server.reset(::accept4(pair.listener.get(), nullptr, nullptr, SOCK_NONBLOCK));
    EXPECT_TRUE(pair.server.valid());
    return pair;
}

TEST(LocalSocket, NobodyListeningIsEnoentOrEconnrefused) {
    test::TemporaryDirectory folder;
    EXPECT_EQ(connectLocalStream(folder.file("missing"), soon()).error(), ENOENT);
    const std::string stale = folder.file("stale");
    ASSERT_TRUE(listenLocalStream(stale, 4).ok());
    // The socket file outlived its listener, as after a crash.
    EXPECT_EQ(connectLocalStream(stale, soon()).error(), ECONNREFUSED);
    EXPECT_EQ(connectLocalStream(std::string(maxLocalSocketPath() + 1, 'x'), soon()).error(),
              ENAMETOOLONG);
}

TEST(LocalSocket, TheListenerIsTheOwnersAndKnowsItsPeer) {
    test::TemporaryDirectory folder;
    const std::string path = folder.file("control");
    Pair pair = connectedPair(path);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const Result<PeerCredentials> peer = peerCredentials(pair.server);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->uid, ::geteuid());
    EXPECT_EQ(peer->pid, ::getpid());
    EXPECT_EQ(listenLocalStream(path, 4).error(), EADDRINUSE);
}

TEST(LocalSocket, LinesArriveWholeHoweverTheStreamIsCut) {
    test::TemporaryDirectory folder;
    Pair pair = connectedPair(folder.file("control"));
    LineReader reader(64);
    std::string line;
    ASSERT_TRUE(sendAllBefore(pair.client, "first\nsec", soon()).ok());
    EXPECT_EQ(reader.next(pair.server, soon(), &line), LineReader::Result::Line);
    EXPECT_EQ(line, "first");
    std::thread later([&] {
        std::this_thread::sleep_for(50ms);
        (void)sendAllBefore(pair.client, "ond\n\nthird\n", soon());
    });
    EXPECT_EQ(reader.next(pair.server, soon(), &line), LineReader::Result::Line);
    later.join();
    EXPECT_EQ(line, "second");
    EXPECT_EQ(reader.next(pair.server, soon(), &line), LineReader::Result::Line);
    EXPECT_EQ(line, "");
    EXPECT_EQ(reader.next(pair.server, soon(), &line), LineReader::Result::Line);
    EXPECT_EQ(line, "third");
    EXPECT_EQ(reader.next(pair.server, soon(100ms), &line), LineReader::Result::TimedOut);
    ASSERT_TRUE(sendAllBefore(pair.client, "unended", soon()).ok());
    pair.client.reset();
    EXPECT_EQ(reader.next(pair.server, soon(), &line), LineReader::Result::Closed);
}

TEST(LocalSocket, ALineLongerThanItsLimitIsRefusedWithoutWaitingForItsEnd) {
    test::TemporaryDirectory folder;
    Pair pair = connectedPair(folder.file("control"));
    std::string line;
    {
        LineReader reader(8);
        ASSERT_TRUE(sendAllBefore(pair.client, "12345678\n", soon()).ok());
        EXPECT_EQ(reader.next(pair.server, soon(), &line), LineReader::Result::Line);
        EXPECT_EQ(line, "12345678");
        // Nine bytes and no end yet: refused at once, not after the deadline.
        ASSERT_TRUE(sendAllBefore(pair.client, "123456789", soon()).ok());
        const auto before = Deadline::clock::now();
        EXPECT_EQ(reader.next(pair.server, soon(30s), &line), LineReader::Result::TooLong);
        EXPECT_LT(Deadline::clock::now() - before, 10s);
    }
    {
        LineReader reader(8);
        ASSERT_TRUE(sendAllBefore(pair.client, "\n1234567890\n", soon()).ok());
        // What the first reader left behind.
        EXPECT_EQ(reader.next(pair.server, soon(), &line), LineReader::Result::Line);
        EXPECT_EQ(reader.next(pair.server, soon(), &line), LineReader::Result::TooLong);
    }
}

} // namespace
} // namespace zavrin
