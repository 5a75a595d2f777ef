// The program's end of the control socket on its own, with a handler of the test's: what it
// takes and answers, whom it refuses, what it drops, and the socket file's life. Clients are
// real connections on other threads while this thread runs the server's event loop.
#include "control/control_client.h"
#include "control/control_server.h"
#include "platform/local_socket.h"
#include "support/test_support.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTimer>

#include <gtest/gtest.h>

namespace zavrin::control {
namespace {

using namespace std::chrono_literals;

constexpr uid_t nobody = 65534;

QLatin1StringView key(const char* name) {
    return QLatin1StringView(name);
}

// Runs the event loop until `done` holds or `timeout` has passed; true when it held.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > timeout.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Runs `work` on a thread of its own while this thread serves; its result.
template <typename Work> auto whileServing(Work work) {
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto result = task.get_future();
    std::thread thread(std::move(task));
    const bool finished =
        pumpUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, 60s);
    thread.join();
    EXPECT_TRUE(finished) << "the client did not finish";
    return result.get();
}

// What a raw client saw: the answer lines in order, and whether the server then closed.
struct Seen {
    std::vector<std::string> lines;
    bool closed = false;
};

UniqueFd connectTo(const std::string& path) {
    Result<UniqueFd> connection = connectLocalStream(path, Deadline::clock::now() + 5s);
    EXPECT_TRUE(connection);
    return connection ? std::move(connection).value() : UniqueFd();
}

// Sends `bytes` and reads `answers` lines (and, when asked, waits for the end of the stream).
Seen exchange(const UniqueFd& connection, const std::string& bytes, size_t answers,
              bool untilClosed = false) {
    Seen seen;
    (void)sendAllBefore(connection, bytes, Deadline::clock::now() + 10s);
    LineReader reader(1 << 20);
    while (seen.lines.size() < answers || untilClosed) {
        std::string line;
        const LineReader::Result result =
            reader.next(connection, Deadline::clock::now() + 20s, &line);
        if (result != LineReader::Result::Line) {
            seen.closed = result == LineReader::Result::Closed ||
                          (result == LineReader::Result::Failed && errno == ECONNRESET);
            break;
        }
        seen.lines.push_back(line);
    }
    return seen;
}

QJsonObject objectOf(const std::string& line) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
}

class ControlServerTest : public ::testing::Test {
protected:
    ControlServerTest()
        : server([this](const Request& request, const ControlServer::Reply& reply) {
              requests.push_back(request);
              if (deferReplies) {
                  replies.push_back(reply);
                  return;
              }
              QJsonObject answer = okAnswer();
              answer.insert(key("command"), QLatin1StringView(commandName(request.command)));
              answer.insert(key("number"), request.number);
              reply(answer);
          }) {}

    void SetUp() override {
        const ControlListen listen = server.listen(path);
        ASSERT_EQ(listen.status, ControlListen::Status::Listening) << listen.message;
    }

    static inline int argc = 1;
    static inline char name[] = "control_server_test";
    static inline char* argv[] = {name, nullptr};
    QCoreApplication application{argc, argv};
    test::TemporaryDirectory directory;
    std::string folder = directory.file("zavrin");
    std::string path = folder + "/control";
    std::vector<Request> requests;
    bool deferReplies = false;
    std::vector<ControlServer::Reply> replies;
    ControlServer server;
};

TEST_F(ControlServerTest, ListensInAFolderOfItsOwnAndAnswersEachLineInTurn) {
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // Three requests in one write: each is answered after the one before.
    const std::string lines = R"({"command":"start","args":{"number":1}})"
                              "\n"
                              R"({"command":"stop","args":{"number":2}})"
                              "\n"
                              R"({"command":"status"})"
                              "\n";
    const Seen seen = whileServing([&] { return exchange(connectTo(path), lines, 3); });
    ASSERT_EQ(seen.lines.size(), 3u);
    EXPECT_EQ(objectOf(seen.lines[0]).value(key("command")).toString(), QStringLiteral("start"));
    EXPECT_EQ(objectOf(seen.lines[1]).value(key("number")).toInt(), 2);
    EXPECT_EQ(objectOf(seen.lines[2]).value(key("command")).toString(), QStringLiteral("status"));
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].command, Command::Stop);

    // zavrinctl's own client finds it, as a program of its user.
    Request exportRequest;
    exportRequest.command = Command::Export;
    const Exchange answered =
        whileServing([&] { return exchangeRequest(path, encodeRequest(exportRequest), 10s); });
    EXPECT_EQ(answered.status, Exchange::Status::Answered) << answered.error;
    EXPECT_TRUE(programListening(path));
}

TEST_F(ControlServerTest, MalformedRequestsAreRefusedHereAndTheConnectionGoesOn) {
    struct Case {
        const char* name;
        std::string line;
        const char* error;
    };
    const Case cases[] = {
        {"not JSON", "list", "not JSON"},
        {"not an object", "[1,2]", "a request must be a JSON object"},
        {"unknown command", R"({"command":"format-disk"})", "unknown command \"format-disk\""},
        {"unknown field", R"({"command":"list","as":"root"})", "unknown request field \"as\""},
        {"argument of another command", R"({"command":"list","args":{"number":1}})",
         "list takes no argument \"number\""},
        {"missing argument", R"({"command":"remove"})", "remove needs the argument \"number\""},
        {"bad number", R"({"command":"start","args":{"number":0}})", "number: must be"},
        {"bad connector", R"({"command":"disconnect","args":{"number":1,"connector":"x"}})",
         "connector: must be A.B.C.D:PORT"},
        {"empty line", "", "not JSON"},
    };
    const UniqueFd connection = connectTo(path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Seen seen = whileServing([&] { return exchange(connection, c.line + "\n", 1); });
        ASSERT_EQ(seen.lines.size(), 1u);
        const QJsonObject answer = objectOf(seen.lines[0]);
        EXPECT_FALSE(answer.value(key("ok")).toBool());
        EXPECT_EQ(answer.value(key("exit")).toInt(), 2);
        EXPECT_NE(answer.value(key("error")).toString().toStdString().find(c.error),
                  std::string::npos)
            << seen.lines[0];
    }
    EXPECT_TRUE(requests.empty());
    // The same connection still takes a good request.
    const Seen good =
        whileServing([&] { return exchange(connection, "{\"command\":\"list\"}\n", 1); });
    ASSERT_EQ(good.lines.size(), 1u);
    EXPECT_TRUE(objectOf(good.lines[0]).value(key("ok")).toBool());
    EXPECT_EQ(requests.size(), 1u);
}

TEST_F(ControlServerTest, ARequestUpToTheLimitIsReadAndALongerOneRefusedAndTheConnectionClosed) {
    // Blanks are allowed around JSON: the request is exactly as long as it may be.
    std::string longest = R"({"command":"list"})";
    longest += std::string(maxRequestBytes - longest.size(), ' ');
    const Seen read = whileServing([&] { return exchange(connectTo(path), longest + "\n", 1); });
    ASSERT_EQ(read.lines.size(), 1u);
    EXPECT_TRUE(objectOf(read.lines[0]).value(key("ok")).toBool()) << read.lines[0];
    EXPECT_EQ(requests.size(), 1u);

    const std::string tooLong = longest + " ";
    const Seen refused =
        whileServing([&] { return exchange(connectTo(path), tooLong + "\n", 1, true); });
    ASSERT_EQ(refused.lines.size(), 1u);
    const QJsonObject answer = objectOf(refused.lines[0]);
    EXPECT_FALSE(answer.value(key("ok")).toBool());
    EXPECT_EQ(answer.value(key("exit")).toInt(), 2);
    EXPECT_EQ(answer.value(key("error")).toString().toStdString(),
              "request longer than " + std::to_string(maxRequestBytes) + " bytes");
    EXPECT_TRUE(refused.closed);
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_TRUE(pumpUntil([&] { return server.connectionCount() == 0; }));
}

TEST_F(ControlServerTest, APeerOfAnotherUserIsRefusedAndReachesNoHandler) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (to connect as another user)";
    // Opened up so that the other user's connect reaches the server's own check.
    ASSERT_EQ(::chmod(directory.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);

    // Everything the child does is a plain system call on what was prepared here.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    static constexpr char request[] = "{\"command\":\"remove\",\"args\":{\"number\":1}}\n";
    int answerPipe[2];
    ASSERT_EQ(::pipe(answerPipe), 0);
    UniqueFd readEnd(answerPipe[0]);
    UniqueFd writeEnd(answerPipe[1]);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(10);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address))
            ::_exit(11);
        (void)!::write(fd, request, sizeof request - 1);
        char buffer[512];
        for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
            (void)!::write(answerPipe[1], buffer, static_cast<size_t>(got));
        ::_exit(0);
    }
    writeEnd.reset(); // the child's copy is the one that writes
    int status = 0;
    ASSERT_TRUE(pumpUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the child could not connect";
    std::string answer;
    char buffer[512];
    for (ssize_t got; (got = ::read(readEnd.get(), buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<size_t>(got));
    EXPECT_NE(answer.find("\"ok\":false"), std::string::npos) << answer;
    EXPECT_NE(answer.find("only from its own user and root"), std::string::npos) << answer;
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(server.connectionCount(), 0);
}

// What a connection taken for a new one is told, before it is closed.
void expectEvicted(const Seen& seen) {
    ASSERT_EQ(seen.lines.size(), 1u);
    const QJsonObject answer = objectOf(seen.lines[0]);
    EXPECT_FALSE(answer.value(key("ok")).toBool());
    EXPECT_EQ(answer.value(key("exit")).toInt(), 1);
    EXPECT_NE(answer.value(key("error")).toString().toStdString().find("idle the longest"),
              std::string::npos)
        << seen.lines[0];
    EXPECT_TRUE(seen.closed);
}

TEST_F(ControlServerTest, ASeventeenthConnectionTakesThePlaceOfTheOneIdleLongestSinceItsRequest) {
    std::vector<UniqueFd> held;
    for (int i = 0; i < maxControlConnections; ++i) {
        held.push_back(connectTo(path));
        // One at a time, so that they come in this order.
        ASSERT_TRUE(pumpUntil([&] { return server.connectionCount() == i + 1; }));
    }
    // Each asks once, in turn, except the fourth (all within the 10 s a connection may idle), which
    // has asked nothing since it came.
    constexpr size_t silent = 3;
    for (size_t i = 0; i < held.size(); ++i) {
        if (i == silent)
            continue;
        const Seen answered =
            whileServing([&] { return exchange(held[i], "{\"command\":\"list\"}\n", 1); });
        ASSERT_EQ(answered.lines.size(), 1u);
    }

    // A new client is served; the silent one is told why and closed.
    const Seen served =
        whileServing([&] { return exchange(connectTo(path), "{\"command\":\"status\"}\n", 1); });
    ASSERT_EQ(served.lines.size(), 1u) << "the new one was not served";
    EXPECT_TRUE(objectOf(served.lines[0]).value(key("ok")).toBool()) << served.lines[0];
    expectEvicted(whileServing([&] { return exchange(held[silent], "", 0, true); }));

    // Then the first, whose request is now the oldest; the others keep being served.
    ASSERT_TRUE(pumpUntil([&] { return server.connectionCount() == maxControlConnections - 1; }));
    const UniqueFd another = connectTo(path);
    ASSERT_TRUE(pumpUntil([&] { return server.connectionCount() == maxControlConnections; }));
    const UniqueFd oneMore = connectTo(path);
    expectEvicted(whileServing([&] { return exchange(held[0], "", 0, true); }));
    for (size_t i = 1; i < held.size(); ++i) {
        if (i == silent)
            continue;
        SCOPED_TRACE(i);
        const Seen again =
            whileServing([&] { return exchange(held[i], "{\"command\":\"list\"}\n", 1); });
        EXPECT_EQ(again.lines.size(), 1u);
    }
    const Seen last = whileServing(
        [&] { return exchange(oneMore, "{\"command\":\"remove\",\"args\":{\"number\":2}}\n", 1); });
    ASSERT_EQ(last.lines.size(), 1u);
    EXPECT_EQ(objectOf(last.lines[0]).value(key("number")).toInt(), 2);
}

TEST_F(ControlServerTest, ASeventeenthConnectionIsRefusedWhileSixteenWorkOnARequest) {
    deferReplies = true;
    std::vector<UniqueFd> held;
    for (int i = 0; i < maxControlConnections; ++i) {
        held.push_back(connectTo(path));
        ASSERT_TRUE(
            sendAllBefore(held.back(), "{\"command\":\"list\"}\n", Deadline::clock::now() + 5s));
    }
    ASSERT_TRUE(pumpUntil([&] { return replies.size() == size_t{maxControlConnections}; }));

    const Seen refused = whileServing(
        [&] { return exchange(connectTo(path), "{\"command\":\"list\"}\n", 1, true); });
    ASSERT_EQ(refused.lines.size(), 1u);
    const QJsonObject answer = objectOf(refused.lines[0]);
    EXPECT_FALSE(answer.value(key("ok")).toBool());
    EXPECT_EQ(answer.value(key("exit")).toInt(), 1);
    EXPECT_NE(answer.value(key("error")).toString().toStdString().find("16 control connections"),
              std::string::npos);
    EXPECT_NE(answer.value(key("error")).toString().toStdString().find("try again later"),
              std::string::npos);
    EXPECT_TRUE(refused.closed);
    EXPECT_EQ(requests.size(), size_t{maxControlConnections}) << "the refused one reached nobody";

    // The sixteen get their answers all the same.
    for (const ControlServer::Reply& reply : replies)
        reply(okAnswer());
    for (const UniqueFd& connection : held) {
        const Seen seen = whileServing([&] { return exchange(connection, "", 1); });
        EXPECT_EQ(seen.lines.size(), 1u);
    }
}

TEST_F(ControlServerTest, APeerThatStallsIsDroppedAfterAboutTenSeconds) {
    // One sends half a request, one nothing at all; a third has been answered and goes on.
    const UniqueFd half = connectTo(path);
    ASSERT_TRUE(sendAllBefore(half, "{\"command\":", Deadline::clock::now() + 1s));
    const UniqueFd silent = connectTo(path);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(pumpUntil([&] { return server.connectionCount() == 2; }));
    ASSERT_TRUE(pumpUntil([&] { return server.connectionCount() == 0; }, 40s))
        << "stalled peers were not dropped";
    const auto took = std::chrono::steady_clock::now() - start;
    // The timer may fire a little early (a coarse timer's 5 %), never much.
    EXPECT_GE(took, controlStallTimeout * 9 / 10) << "dropped before the peers had their time";
    EXPECT_TRUE(requests.empty());
    const Seen seen = whileServing([&] { return exchange(half, "\"list\"}\n", 1, true); });
    EXPECT_TRUE(seen.lines.empty());
    EXPECT_TRUE(seen.closed);
}

TEST_F(ControlServerTest, AReplyMayComeLaterAndOneForAConnectionThatWentDoesNothing) {
    deferReplies = true;
    std::packaged_task<Seen()> waiting([&] {
        const UniqueFd connection = connectTo(path);
        return exchange(connection, "{\"command\":\"stop\",\"args\":{\"number\":3}}\n", 1);
    });
    auto seen = waiting.get_future();
    std::thread client(std::move(waiting));
    ASSERT_TRUE(pumpUntil([&] { return replies.size() == 1; }));
    // Nothing is answered, and nothing else read, until the reply comes.
    pumpUntil([] { return false; }, 100ms);
    EXPECT_EQ(seen.wait_for(0s), std::future_status::timeout);
    QJsonObject answer = okAnswer();
    answer.insert(key("later"), true);
    replies[0](answer);
    replies[0](okAnswer()); // a second call is ignored
    ASSERT_TRUE(pumpUntil([&] { return seen.wait_for(0s) == std::future_status::ready; }));
    client.join();
    const Seen got = seen.get();
    ASSERT_EQ(got.lines.size(), 1u);
    EXPECT_TRUE(objectOf(got.lines[0]).value(key("later")).toBool());

    // The client went before its reply: the reply has nowhere to go.
    {
        const UniqueFd gone = connectTo(path);
        ASSERT_TRUE(sendAllBefore(gone, "{\"command\":\"list\"}\n", Deadline::clock::now() + 1s));
        ASSERT_TRUE(pumpUntil([&] { return replies.size() == 2; }));
    }
    pumpUntil([] { return false; }, 100ms);
    replies[1](okAnswer());
    server.close();
    replies[1](okAnswer());
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(ControlServerTest, AStaleSocketFileIsReplacedAndALiveOneIsLeftToItsProgram) {
    // Another server at the same path: this one answers there, so the newcomer stays out.
    ControlServer second(
        [](const Request&, const ControlServer::Reply& reply) { reply(okAnswer()); });
    EXPECT_EQ(second.listen(path).status, ControlListen::Status::InUse);
    second.close();
    EXPECT_TRUE(test::fileExists(path));

    // Ended without removing its file (killed): the next one takes the path over.
    server.close();
    EXPECT_FALSE(test::fileExists(path));
    ASSERT_TRUE(listenLocalStream(path, 4));
    ASSERT_TRUE(test::fileExists(path));
    const ControlListen taken = second.listen(path);
    ASSERT_EQ(taken.status, ControlListen::Status::Listening) << taken.message;
    const Exchange answered =
        whileServing([&] { return exchangeRequest(path, encodeRequest(Request{}), 10s); });
    EXPECT_EQ(answered.status, Exchange::Status::Answered) << answered.error;

    // A socket another program put there meanwhile is not removed at close.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    const Result<UniqueFd> successor = listenLocalStream(path, 4);
    ASSERT_TRUE(successor);
    second.close();
    EXPECT_TRUE(test::fileExists(path));

    // Whatever else stands there is not taken for a socket.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    test::writeFile(path, "mine");
    const ControlListen file = server.listen(path);
    EXPECT_EQ(file.status, ControlListen::Status::Failed);
    EXPECT_NE(file.message.find("is not a socket"), std::string::npos) << file.message;
    EXPECT_EQ(test::readFile(path), "mine");
}

TEST_F(ControlServerTest, AFolderThatIsNotPrivateIsMadeSoAndOneOfAnotherUserIsRefused) {
    server.close();
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    ASSERT_EQ(server.listen(path).status, ControlListen::Status::Listening);
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    server.close();

    const std::string file = directory.file("plain");
    test::writeFile(file, "");
    const ControlListen notFolder = server.listen(file + "/control");
    EXPECT_EQ(notFolder.status, ControlListen::Status::Failed);
    EXPECT_NE(notFolder.message.find("is not a folder"), std::string::npos) << notFolder.message;

    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (to give the folder to another user)";
    ASSERT_EQ(::chown(folder.c_str(), nobody, nobody), 0);
    const ControlListen foreign = server.listen(path);
    EXPECT_EQ(foreign.status, ControlListen::Status::Failed);
    EXPECT_NE(foreign.message.find("belongs to another user"), std::string::npos)
        << foreign.message;
}

} // namespace
} // namespace zavrin::control
