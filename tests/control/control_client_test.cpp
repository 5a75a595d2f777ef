// The client side of the control socket against a stand-in server: where the socket is, one
// request and its answer, and every way a program can fail to be there or to answer.
#include "control/control_client.h"
#include "control/control_protocol.h"
#include "platform/local_socket.h"
#include "support/fake_control_server.h"
#include "support/test_support.h"

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zavrin::control {
namespace {

using namespace std::chrono_literals;
using Status = Exchange::Status;

QByteArray listRequest() {
    return encodeRequest(Request{});
}

TEST(ControlClient, TheSocketIsTheServicesForRootAndInTheRuntimeFolderForAUser) {
    EXPECT_EQ(controlSocketPathFor(0, "/run/user/0"), "/run/zavrin/control");
    EXPECT_EQ(controlSocketPathFor(0, nullptr), "/run/zavrin/control");
    EXPECT_EQ(controlSocketPathFor(1000, "/run/user/1000"), "/run/user/1000/zavrin/control");
    EXPECT_EQ(controlSocketPathFor(1000, "/run/user/1000//"), "/run/user/1000/zavrin/control");
    EXPECT_EQ(controlFolderFor(1000, "/run/user/1000"), "/run/user/1000/zavrin");
    // Without an absolute runtime folder a user's program has no control socket.
    EXPECT_EQ(controlSocketPathFor(1000, nullptr), "");
    EXPECT_EQ(controlSocketPathFor(1000, ""), "");
    EXPECT_EQ(controlSocketPathFor(1000, "run/user/1000"), "");
}

TEST(ControlClient, EachSettingsFileHasItsOwnSocketWhateverNameItIsGivenBy) {
    test::TemporaryDirectory folder;
    ::mkdir(folder.file("a").c_str(), 0700);
    ::mkdir(folder.file("b").c_str(), 0700);
    test::writeFile(folder.file("a/zavrin.QKX"), "settings");
    ASSERT_EQ(::symlink(folder.file("a").c_str(), folder.file("link").c_str()), 0);
    const std::string own =
        settingsControlSocketPathFor(1000, "/run/user/1000", folder.file("a/zavrin.QKX"));
    ASSERT_EQ(own.rfind("/run/user/1000/zavrin/control-", 0), 0u) << own;
    EXPECT_EQ(own.size(), std::string("/run/user/1000/zavrin/control-").size() + 16);
    struct Case {
        const char* name;
        std::string path;
        bool same;
    };
    const Case cases[] = {
        {"through a link", folder.file("link/zavrin.QKX"), true},
        {"with . and ..", folder.file("b/../a/./zavrin.QKX"), true},
        {"another folder's, not made yet", folder.file("b/zavrin.QKX"), false},
        {"another name in the same folder", folder.file("a/other.QKX"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = settingsControlSocketPathFor(1000, "/run/user/1000", c.path);
        EXPECT_FALSE(path.empty());
        EXPECT_EQ(path == own, c.same) << path;
    }
    // Root's copies too: beside the service's socket, which stays the plain name.
    EXPECT_EQ(settingsControlSocketPathFor(0, nullptr, folder.file("a/zavrin.QKX"))
                  .rfind("/run/zavrin/control-", 0),
              0u);
    EXPECT_EQ(settingsControlSocketPathFor(1000, nullptr, folder.file("a/zavrin.QKX")), "");
    EXPECT_EQ(settingsSocketName(folder.file("missing/zavrin.QKX")), "")
        << "a folder that is not there names no file";
}

TEST(ControlClient, WithoutXdgRuntimeDirTheUsersRunUserFolderIsTheRuntimeFolder) {
    EXPECT_EQ(runtimeFolderFor(1000, "/somewhere"), "/somewhere");
    // Root owns /run/user/0 where logind made it; no user owns /run/user/4000000000.
    const bool rootHasOne = ::access("/run/user/0", F_OK) == 0;
    EXPECT_EQ(runtimeFolderFor(0, nullptr), rootHasOne ? "/run/user/0" : "");
    EXPECT_EQ(runtimeFolderFor(4000000000u, nullptr), "");
    EXPECT_EQ(runtimeFolderFor(4000000000u, "relative"), "");
}

// Another user's folder, or one that others may write into, could hold their socket in place of
// the program's: it is no runtime folder, and the reason names what is wrong with it.
TEST(ControlClient, ARuntimeFolderOfAnotherUserOrOpenToOthersIsRefusedSayingWhy) {
    test::TemporaryDirectory top;
    const uid_t me = ::geteuid();
    struct Case {
        const char* name;
        mode_t mode;
        uid_t asked; // whose runtime folder it is to be
        std::string reason;
    };
    const std::string folder = top.file("run");
    const std::vector<Case> cases{
        {"the user's own private folder", 0700, me, ""},
        {"the user's own folder, writable by all", 0777, me,
         "XDG_RUNTIME_DIR is refused: " + folder + " may be written by other users (mode 0777)"},
        {"the user's own folder, writable by the group", 0770, me,
         "XDG_RUNTIME_DIR is refused: " + folder + " may be written by other users (mode 0770)"},
        {"another user's folder", 0700, me + 1,
         "XDG_RUNTIME_DIR is refused: " + folder + " belongs to another user (uid " +
             std::to_string(me) + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::rmdir(folder.c_str());
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        EXPECT_EQ(runtimeFolderFor(c.asked, folder.c_str()), c.reason.empty() ? folder : "");
        if (!c.reason.empty()) {
            EXPECT_EQ(noRuntimeFolderReason(c.asked, folder.c_str()), c.reason);
        }
    }
    EXPECT_EQ(noRuntimeFolderReason(4000000000u, nullptr),
              "XDG_RUNTIME_DIR is not set, and /run/user/4000000000 does not exist");
}

TEST(ControlClient, OneRequestLineGetsItsAnswer) {
    test::TemporaryDirectory folder;
    test::FakeControlServer server(folder.file("control"));
    ASSERT_TRUE(server.listening());
    server.answerWith(R"({"ok":true,"operations":[]})");
    const Exchange exchange = exchangeRequest(server.path(), listRequest(), 5s);
    ASSERT_EQ(exchange.status, Status::Answered) << exchange.error;
    EXPECT_TRUE(exchange.answer.value(QLatin1StringView("ok")).toBool());
    EXPECT_TRUE(exchange.answer.value(QLatin1StringView("operations")).isArray());
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0], listRequest().toStdString());
    EXPECT_TRUE(programListening(server.path()));
}

TEST(ControlClient, NoSocketFileOrNobodyBehindItMeansNoProgram) {
    test::TemporaryDirectory folder;
    EXPECT_EQ(exchangeRequest(folder.file("control"), listRequest(), 5s).status, Status::NoProgram);
    EXPECT_EQ(exchangeRequest("", listRequest(), 5s).status, Status::NoProgram);
    const std::string stale = folder.file("stale");
    { test::FakeControlServer gone(stale); }
    ASSERT_TRUE(test::fileExists(stale));
    EXPECT_EQ(exchangeRequest(stale, listRequest(), 5s).status, Status::NoProgram);
    EXPECT_FALSE(programListening(stale));
    EXPECT_FALSE(programListening(""));
}

TEST(ControlClient, AProgramThatAnswersWronglyOrNotAtAllIsAFailure) {
    struct Case {
        const char* name;
        const char* answer;
        test::FakeControlServer::Behaviour behaviour;
        const char* error;
    };
    using Behaviour = test::FakeControlServer::Behaviour;
    const Case cases[] = {
        {"closes at once", "", Behaviour::CloseAtOnce, "closed the connection without an answer"},
        {"no line end", R"({"ok":true})", Behaviour::AnswerNoLine,
         "closed the connection without an answer"},
        {"not JSON", "ok", Behaviour::Answer, "unexpected answer from the program"},
        {"no ok", R"({"done":true})", Behaviour::Answer, "unexpected answer from the program"},
        {"stalls", "", Behaviour::Stall, "did not answer within"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryDirectory folder;
        test::FakeControlServer server(folder.file("control"));
        server.answerWith(c.answer, c.behaviour);
        const Exchange exchange = exchangeRequest(server.path(), listRequest(), 500ms);
        EXPECT_EQ(exchange.status, Status::Failed);
        EXPECT_NE(exchange.error.find(c.error), std::string::npos) << exchange.error;
    }
}

TEST(ControlClient, ASocketOfAnotherUserIsNotTalkedTo) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (a server running as another user)";
    test::TemporaryDirectory folder;
    ::chmod(folder.path().c_str(), 0777);
    const std::string path = folder.file("control");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Listens as "nobody" until killed.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(1);
        const Result<UniqueFd> listener = listenLocalStream(path, 4);
        if (!listener)
            ::_exit(2);
        ::chmod(path.c_str(), 0666);
        (void)!::write(ready[1], "x", 1);
        for (int i = 0; i < 3000; ++i)
            ::usleep(10'000);
        ::_exit(0);
    }
    UniqueFd readEnd(ready[0]);
    UniqueFd writeEnd(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(readEnd.get(), &byte, 1), 1);
    const Exchange exchange = exchangeRequest(path, listRequest(), 2s);
    // A socket root names itself is talked to: this listener only never answers.
    const Exchange named = exchangeRequest(path, listRequest(), 1s, Peer::AnyUserForRoot);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(exchange.status, Status::Failed);
    EXPECT_NE(exchange.error.find("belongs to another user"), std::string::npos) << exchange.error;
    EXPECT_EQ(named.status, Status::Failed);
    EXPECT_NE(named.error.find("did not answer within"), std::string::npos) << named.error;
}

} // namespace
} // namespace zavrin::control
