// The built program where nobody can see a window (the offscreen platform, or no display at
// all), as an operator meets it on a server: nothing waits on a window, one copy owns a
// settings file, SIGHUP leaves the service running, a failed start says why, and the metrics
// keep their series when rows move and are served over HTTP.
#include "control/offline_settings.h"
#include "storage/settings_file.h"
#include "storage/settings_test_support.h"
#include "support/child_process.h"
#include "support/echo_server.h"
#include "support/notify_socket.h"
#include "support/prometheus_text.h"
#include "support/test_support.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

using namespace std::chrono_literals;
using Outcome = test::ProgramOutcome;

// What each case is given to end, or to answer, in.
constexpr auto caseTime = 10s;

// Wraps a literal for a lookup in a QJsonObject without building a QString. The view owns nothing,
// so the text behind it must outlive the call; the callers pass string literals.
QLatin1StringView key(const char* name) {
    return QLatin1StringView(name);
}

// Text that does not parse, or whose top level is not an object, gives an empty object. Lookups in
// it give undefined values, so a bad answer shows up as a failed expectation and not as a crash.
QJsonObject jsonOf(const std::string& text) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

// The two ways of having no display.
enum class NoDisplay { Offscreen, Unset };

// The list is taken by value, so the caller's environment stays as it was and calls can be nested
// to drop several variables.
std::vector<std::string> without(std::vector<std::string> environment, const std::string& name) {
    environment.erase(std::remove_if(environment.begin(), environment.end(),
                                     [&name](const std::string& variable) {
                                         // The search is pinned to position 0 and includes the
                                         // equals sign: "DISPLAY" drops "DISPLAY=:0" but keeps
                                         // "WAYLAND_DISPLAY=wayland-0", which has to be named by
                                         // itself.
                                         return variable.rfind(name + "=", 0) == 0;
                                     }),
                      environment.end());
    return environment;
}

// A fresh world for each test: copies of the program and of zavrinctl side by side in bin, with
// the settings file next to them, so that tests share no settings, lock or control socket.
// Long-running programs write their output into the world, where log() reads it; commands run to
// their end write into the separate output folder. Files a program needs are written first, then
// handOver is called, then the program starts.
class HeadlessEndToEnd : public ::testing::Test {
protected:
    // A skip here keeps the test's body from running. The binaries are copied and not run where
    // they were built, because the settings file is looked for beside the program and must be this
    // test's own.
    void SetUp() override {
#if !defined(ZAVRIN_EXECUTABLE) || !defined(ZAVRINCTL_EXECUTABLE)
        GTEST_SKIP() << "needs the built program and zavrinctl (the zavrin and zavrinctl targets)";
#else
        std::filesystem::create_directories(world.file("bin"));
        test::copyFile(ZAVRIN_EXECUTABLE, program);
        test::copyFile(ZAVRINCTL_EXECUTABLE, world.file("bin/zavrinctl"));
#endif
    }

    // Both display variables are taken out in either mode, after the extra ones are added, so a
    // desktop session around the tests cannot lend the program a screen. Offscreen then differs by
    // naming Qt's offscreen platform.
    std::vector<std::string> environment(NoDisplay display = NoDisplay::Offscreen,
                                         std::vector<std::string> extra = {}) const {
        if (display == NoDisplay::Offscreen)
            extra.push_back("QT_QPA_PLATFORM=offscreen");
        return without(without(world.environment(extra), "DISPLAY"), "WAYLAND_DISPLAY");
    }

    // Runs the program until it ends, within caseTime. It adds no -noinstall, unlike startProgram,
    // so a run without arguments reaches the install question.
    Outcome runProgram(const std::vector<std::string>& arguments, NoDisplay display) {
        std::vector<std::string> command{program};
        command.insert(command.end(), arguments.begin(), arguments.end());
        world.handOver();
        return test::runToEnd(command, environment(display), output.file("out"), output.file("err"),
                              caseTime);
    }
    // Returns at once, without waiting for the program to be ready: callers poll answers() or the
    // log before they rely on it. A non-empty env replaces the whole environment, and display then
    // has no effect.
    std::unique_ptr<test::ChildProcess> startProgram(const std::string& log,
                                                     std::vector<std::string> arguments = {},
                                                     NoDisplay display = NoDisplay::Offscreen,
                                                     const std::vector<std::string>& env = {}) {
        // The program and its switch go in front of the caller's arguments: {"-deutsch"} becomes
        // program, -noinstall, -deutsch.
        arguments.insert(arguments.begin(), {program, "-noinstall"});
        world.handOver();
        return std::make_unique<test::ChildProcess>(
            arguments, env.empty() ? environment(display) : env, world.file(log));
    }
    // Runs zavrinctl to its end and hands back its exit code and both outputs. An empty env stands
    // for the world's own environment; a test passes another to hide the runtime folder.
    Outcome ctl(const std::vector<std::string>& arguments,
                const std::vector<std::string>& env = {}) {
        std::vector<std::string> command{world.file("bin/zavrinctl")};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return test::runToEnd(command, env.empty() ? world.environment() : env,
                              output.file("ctl-out"), output.file("ctl-err"), caseTime);
    }
    // The sign that a started program is ready: `status` ends with 0. Tests poll it after
    // startProgram. It needs a control socket, so a program started without a runtime folder has
    // to be awaited through its log.
    bool answers() {
        return ctl({"status"}).code == 0;
    }
    // An answer without the "operations" key gives an empty array, and at(0) of that an undefined
    // value, so callers can index the result without checking its size.
    QJsonArray operations(const char* command) {
        return jsonOf(ctl({command, "--json"}).out).value(key("operations")).toArray();
    }
    // A file that does not exist yet reads as empty, which lets a test poll for a line before the
    // child has written anything.
    std::string log(const char* name) const {
        return test::fileExists(world.file(name)) ? test::readFile(world.file(name)) : "";
    }
    // The adjustment runs after the defaults are applied, so what it sets is what gets saved. The
    // function returns void because ASSERT_TRUE needs that; a failed assertion leaves this helper,
    // not the test that called it.
    void saveSettings(const std::function<void(AppSettings&)>& adjust = {}) {
        AppSettings settings;
        settings.language = languageEnglish;
        applyDefaultSettings(settings);
        if (adjust)
            adjust(settings);
        // The namespace has to be spelled out: inside the fixture the plain name finds this
        // member, which hides the function that writes the file.
        ASSERT_TRUE(zavrin::saveSettings(settings, settingsFile));
        discardOperations(settings);
    }
    // True when the child answers SIGTERM by ending with code 0 within 30 s. A child still running
    // then gives an empty optional, which does not equal 0, and another exit code gives false as
    // well.
    static bool ended(test::ChildProcess& child) {
        ::kill(child.pid(), SIGTERM);
        return child.waitForExit(30s) == std::optional<int>(0);
    }

    // Must stay ahead of the two paths below: members are initialised in the order of their
    // declaration, and both paths are built from the world.
    test::ChildWorld world;
    test::TemporaryDirectory output;
    std::string program = world.file("bin/zavrin");
    std::string settingsFile = world.file("bin/zavrin.QKX");
};

// Runs the table once per way of having no display. A case that waited for a click would not end
// by itself within caseTime, so the exit code also shows that nothing waited.
TEST_F(HeadlessEndToEnd, NoQuestionOrMessageWaitsAndEachCaseEnds) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int code;
        // This and the next field are pieces looked for in the output, not the whole of it, so
        // text around them may change without breaking the case.
        const char* out;
        const char* err;
        bool writesSettings;
    };
    const Case cases[] = {
        {"-help", {"-help"}, 0, "Current available command line options:\n\n-uninstall", "", false},
        {"-?", {"-?"}, 0, "-help / -?  Displays this message.", "", false},
        {"a lone file name",
         {"notes.txt"},
         0,
         "To see available command options, use -help\n",
         "",
         false},
        // The first install question takes its default (Yes), and the agreement that follows
        // cannot be accepted by anybody: nothing is installed.
        {"first start", {}, 0, "", "the license agreement needs a display; with -noinstall", false},
        {"-uninstall", {"-uninstall"}, 1, "", "the uninstaller needs a display", false},
    };
    for (const NoDisplay display : {NoDisplay::Offscreen, NoDisplay::Unset}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) +
                         (display == NoDisplay::Offscreen ? ", offscreen" : ", no DISPLAY"));
            // Removed before each case so that the check for a settings file below speaks of this
            // case alone. Removing a file that is not there is no error.
            std::filesystem::remove(settingsFile);
            const Outcome outcome = runProgram(c.arguments, display);
            EXPECT_EQ(outcome.code, c.code) << outcome.out << outcome.err;
            EXPECT_NE(outcome.out.find(c.out), std::string::npos) << outcome.out;
            EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
            EXPECT_EQ(test::fileExists(settingsFile), c.writesSettings);
        }
    }
    // The first start once more, since the table holds one piece of standard error per case: there
    // the refusal of the agreement, here the install question that comes before it.
    const Outcome first = runProgram({}, NoDisplay::Offscreen);
    EXPECT_NE(first.err.find("Would you like to install Halvernstack ZAVRIN 1.0?"),
              std::string::npos)
        << first.err;
}

TEST_F(HeadlessEndToEnd, WithoutSettingsTheDefaultsAreTakenSavedAndSaidInOneLine) {
    struct Case {
        std::vector<std::string> arguments;
        UiLanguage language;
        // The expected message, with %s where the path of the settings file goes. The path differs
        // from test to test, so it is filled in below.
        const char* line;
    };
    const Case cases[] = {
        {{},
         languageEnglish,
         "zavrin: no usable settings in %s: the program starts with the "
         "English defaults and saves them there\n"},
        {{"-deutsch"},
         languageGerman,
         "zavrin: keine verwendbaren Einstellungen in %s: das "
         "Programm startet mit den deutschen "
         "Standardeinstellungen und speichert sie dort\n"},
    };
    for (const NoDisplay display : {NoDisplay::Offscreen, NoDisplay::Unset}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.arguments.empty() ? "no language" : c.arguments[0]);
            // The round before has saved its defaults here. Left in place, they would be loaded,
            // and the message under test would not be printed.
            std::filesystem::remove(settingsFile);
            const std::unique_ptr<test::ChildProcess> zavrin =
                startProgram("defaults.txt", c.arguments, display);
            ASSERT_TRUE(test::waitFor([&] { return answers(); }, caseTime)) << log("defaults.txt");
            std::string line = c.line;
            // Swaps the two characters of the placeholder for the path. The text must contain one:
            // without it find gives npos and replace throws.
            line.replace(line.find("%s"), 2, settingsFile);
            // Looked for without another wait: the message has to be out by the time the program
            // answers `status`.
            EXPECT_NE(log("defaults.txt").find(line), std::string::npos) << log("defaults.txt");
            AppSettings saved;
            // Read while the program is still running, so the defaults must have been saved at the
            // start and not first at the stop.
            ASSERT_EQ(control::loadSettingsHeadless(saved, settingsFile).status,
                      control::HeadlessLoad::Status::Loaded);
            EXPECT_EQ(saved.language, c.language);
            // The program has to be gone before the next round deletes the file and starts another
            // copy on it.
            EXPECT_TRUE(ended(*zavrin)) << log("defaults.txt");
        }
    }
}

// The stored operation is marked as running and the policy is to ask, but nobody can answer.
// Traffic that comes back through the port proves that the operation was restarted without an
// answer.
TEST_F(HeadlessEndToEnd, TheRestartQuestionIsAnsweredAsTheServiceAnswersIt) {
    test::EchoServer echo;
    const uint16_t port = test::unusedTcpPort();
    saveSettings([&](AppSettings& settings) {
        settings.restartPolicy = 1; // ask
        settings.operations.push_back(test::runningTcpOperation(port, echo.port()));
        // Kept equal to the number of operations pushed above.
        settings.operationCount = 1;
    });
    const std::unique_ptr<test::ChildProcess> zavrin = startProgram("restart.txt");
    // Polled, since connections are refused until the program has opened the port.
    EXPECT_TRUE(test::waitFor([&] { return test::echoesThrough(port, "restarted"); }, caseTime))
        << log("restart.txt");
    EXPECT_TRUE(answers());
    EXPECT_TRUE(ended(*zavrin));
}

TEST_F(HeadlessEndToEnd, ASettingsFileHasOneOwnerAndZavrinctlSaysWhyItCannotReachIt) {
    saveSettings();
    // As cron or "su" start it: no runtime folder, so no control socket.
    const std::vector<std::string> noRuntime =
        without(environment(NoDisplay::Unset), "XDG_RUNTIME_DIR");
    const std::unique_ptr<test::ChildProcess> first =
        startProgram("first.txt", {}, NoDisplay::Unset, noRuntime);
    // answers() cannot serve here, as this program has no control socket to ask. Its own message
    // about that is the sign that it is up.
    ASSERT_TRUE(test::waitFor(
        [&] { return log("first.txt").find("no control socket") != std::string::npos; }, caseTime))
        << log("first.txt");
    // Taken once the first copy has reported itself, so that a write during its start does not
    // count as a change. The comparison after the refused commands needs the same bytes.
    const std::string before = test::readFile(settingsFile);

    world.handOver();
    // The second copy is expected to end by itself, hence a run to the end. It too has no runtime
    // folder, so it cannot notice the first through a control socket; the settings file must tell
    // it.
    const Outcome second = test::runToEnd({program, "-noinstall"}, noRuntime, output.file("out"),
                                          output.file("err"), caseTime);
    EXPECT_EQ(second.code, 1) << second.err;
    EXPECT_NE(second.err.find("Another running copy of the program uses the settings file " +
                              settingsFile + ". This copy does not start"),
              std::string::npos)
        << second.err;

    const std::vector<std::string> add{"add",  "tcp",      "--local-port",
                                       "8080", "--remote", "127.0.0.1:80"};
    struct Case {
        const char* name;
        std::vector<std::string> environment;
        std::string said;
    };
    // Both cases end in the same refusal and differ in the reason given for not reaching the
    // program. In the first zavrinctl has no runtime folder to look in; in the second it has one,
    // but the program was started without it and made no socket there.
    const Case cases[] = {
        {"no XDG_RUNTIME_DIR", without(world.environment(), "XDG_RUNTIME_DIR"),
         "no control socket to ask it at: XDG_RUNTIME_DIR is not set"},
        {"a socket nobody made", world.environment(),
         "it did not answer at " + world.file("tmp/zavrin/control") + " (connect " +
             world.file("tmp/zavrin/control") + ": No such file or directory)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome refused = ctl(add, c.environment);
        EXPECT_EQ(refused.code, 1) << refused.err;
        EXPECT_NE(refused.err.find("add: a running program uses " + settingsFile + " (it holds " +
                                   settingsFile + ".lock) and would overwrite the change"),
                  std::string::npos)
            << refused.err;
        EXPECT_NE(refused.err.find(c.said), std::string::npos) << refused.err;
    }
    // The commands above found the file without being told; here it is named.
    const Outcome named = ctl({"--settings", settingsFile, "remove", "1"});
    EXPECT_EQ(named.code, 1) << named.err;
    // The logging settings and a whole configuration are changes of the file as well.
    const std::string wanted = world.file("wanted.json");
    test::writeFile(wanted, R"({"operations": []})");
    // Handed over again because wanted.json was written after the last time.
    world.handOver();
    for (const std::vector<std::string>& change : std::vector<std::vector<std::string>>{
             {"--settings", settingsFile, "logging", "--on", "--file", world.file("log.txt")},
             {"--settings", settingsFile, "apply", wanted}}) {
        // Index 2 is the command's name, after "--settings" and the path. The refusal begins with
        // it too, so the second entry expects "apply: a running program uses ...".
        SCOPED_TRACE(change[2]);
        const Outcome refused = ctl(change);
        EXPECT_EQ(refused.code, 1) << refused.err;
        EXPECT_NE(refused.err.find(change[2] + ": a running program uses " + settingsFile),
                  std::string::npos)
            << refused.err;
    }
    EXPECT_EQ(test::readFile(settingsFile), before) << "nothing was changed";
    EXPECT_EQ(ctl({"list"}).code, 0) << "reading the file is harmless";
    EXPECT_EQ(ctl({"--settings", settingsFile, "logging"}).code, 0) << "so is showing logging";
    EXPECT_EQ(ctl({"--settings", settingsFile, "apply", wanted, "--dry-run"}).code, 0)
        << "and a dry run";

    EXPECT_TRUE(ended(*first)) << log("first.txt");
    // The same command that was refused above now succeeds with no program running, so zavrinctl
    // changes the file itself, and the earlier refusals came from the running copy and not from
    // the arguments.
    EXPECT_EQ(ctl(add).code, 0) << "the file is free once its program has ended";
}

// Follows one service from READY=1 to its exit. The steps build on each other: rows added early
// are addressed by number later, and the log is read as one growing text.
TEST_F(HeadlessEndToEnd, ServiceIgnoresSighupTellsTheJournalOfStartsAndStopsAndEndsOnSigterm) {
    saveSettings();
    // Bound before the service starts, because a notification sent while nobody holds the socket
    // would be lost. READY=1 and STOPPING=1 are systemd's notification protocol.
    test::NotifySocket notify(world.file("notify"));
    ASSERT_TRUE(notify.bound());
    world.handOver();
    // Started directly and not by startProgram, which would add -noinstall. NOTIFY_SOCKET and
    // INVOCATION_ID are variables systemd gives a unit, so the program sees itself as one.
    test::ChildProcess service(
        {program, "-Service"},
        environment(NoDisplay::Unset, {"NOTIFY_SOCKET=" + notify.path(), "INVOCATION_ID=e2e"}),
        world.file("service.txt"));
    ASSERT_TRUE(notify.waitFor("READY=1", caseTime)) << log("service.txt");
    ASSERT_TRUE(test::waitFor([&] { return answers(); }, caseTime)) << log("service.txt");

    ASSERT_EQ(::kill(service.pid(), SIGHUP), 0);
    const std::string line = "zavrin: SIGHUP ignored: the service runs on and reads no settings "
                             "again; zavrinctl changes its operations\n";
    EXPECT_TRUE(
        test::waitFor([&] { return log("service.txt").find(line) != std::string::npos; }, caseTime))
        << log("service.txt");
    // Checked after the message has appeared, when the signal has surely been handled. An empty
    // optional means the child is still running.
    EXPECT_FALSE(service.waitForExit(300ms)) << "SIGHUP ended the service";
    EXPECT_EQ(ctl({"add", "tcp", "--local-port", "8080", "--remote", "127.0.0.1:80"}).code, 0);

    // The journal hears of every change of the configuration and of every start, failed start and
    // stop; a row that never ran gets no state line.
    uint16_t held = 0;
    // Listens on the port for the rest of the test, so that the operation given the same port
    // cannot start.
    const Socket holder = test::listenTcp(&held);
    const uint16_t port = test::unusedTcpPort();
    ASSERT_EQ(ctl({"add", "tcp", "--local-ip", "127.0.0.1", "--local-port", std::to_string(held),
                   "--remote", "127.0.0.1:9"})
                  .code,
              0);
    ASSERT_EQ(ctl({"add", "udp", "--local-ip", "127.0.0.1", "--local-port", std::to_string(port),
                   "--remote", "127.0.0.1:9"})
                  .code,
              0);
    // A new row goes to the top, so the numbers run against the order of adding: the UDP row,
    // added last, is 1, the TCP row on the held port is 2, and the row for port 8080 is 3. Row 1
    // starts and stops, and row 2 fails.
    EXPECT_EQ(ctl({"start", "1"}).code, 0);
    EXPECT_EQ(ctl({"stop", "1"}).code, 0);
    EXPECT_EQ(ctl({"start", "2"}).code, 1);
    const std::string udp =
        "zavrin: operation UDP 127.0.0.1:" + std::to_string(port) + " -> 127.0.0.1:9 ";
    const std::string tcp =
        "zavrin: operation TCP 127.0.0.1:" + std::to_string(held) + " -> 127.0.0.1:9 ";
    const std::string journal[] = {
        "zavrin: operation TCP 0.0.0.0:8080 -> 127.0.0.1:80 added\n",
        tcp + "added\n",
        udp + "added\n",
        udp + "started\n",
        udp + "stopped\n",
        tcp + "failed to start (Address already in use); it is tried again every 5 s\n",
    };
    // Checks the order as well as the presence: each search begins where the last match ended. If
    // a line is missing the position stays, so the lines after it are still judged on their own.
    size_t from = 0;
    for (const std::string& expected : journal) {
        const size_t at = log("service.txt").find(expected, from);
        EXPECT_NE(at, std::string::npos) << expected << log("service.txt");
        from = at == std::string::npos ? from : at + expected.size();
    }
    // The first and the last match being the same place means there is one mention. That there is
    // one at all was shown by the loop above.
    EXPECT_EQ(log("service.txt").find("TCP 0.0.0.0:8080"),
              log("service.txt").rfind("TCP 0.0.0.0:8080"))
        << "a row never started says nothing but its addition";

    // The operations that run when the service stops are said to stop.
    EXPECT_EQ(ctl({"start", "1"}).code, 0);
    // Sent with the UDP row running again and the TCP row still waiting for its port, so that the
    // two can be told apart in the lines about the stop.
    ASSERT_EQ(::kill(service.pid(), SIGTERM), 0);
    EXPECT_TRUE(notify.waitFor("STOPPING=1", caseTime)) << log("service.txt");
    EXPECT_EQ(service.waitForExit(30s), std::optional<int>(0)) << log("service.txt");
    // The ending in brackets sets this line apart from the one that the stop command caused
    // earlier, so that one cannot satisfy the check.
    EXPECT_NE(log("service.txt").find(udp + "stopped (the program ends)\n"), std::string::npos)
        << log("service.txt");
    EXPECT_EQ(log("service.txt").find(tcp + "stopped"), std::string::npos)
        << "the waiting row did not run";
    // Qt begins its own warnings about the runtime folder with this name; they must not reach the
    // journal.
    EXPECT_EQ(log("service.txt").find("QStandardPaths"), std::string::npos) << log("service.txt");
    EXPECT_FALSE(test::fileExists(world.file("tmp/zavrin/control")));
    // The row was added through the running service. With the service gone, zavrinctl reads it
    // from the file.
    EXPECT_EQ(ctl({"list"}).out.find("8080") != std::string::npos, true) << "saved at the stop";
}

// In the foreground without a display (a container, a supervisor) standard error carries the
// journal's lines too; where it is the journal's stream, each with its priority: <3> for a
// failure, <6> for the rest. Edits and removals of a row that never ran say no stop.
TEST_F(HeadlessEndToEnd, TheForegroundTellsTheJournalsLinesWithTheirPriorities) {
    saveSettings();
    // Hides the fixture's folder of the same name within this test; ctl() goes on using the
    // fixture's.
    const std::string output = world.file("foreground.txt");
    // The file must exist before the program starts, since its device and inode numbers go into
    // the program's environment.
    test::writeFile(output, "");
    struct stat stream {};
    ASSERT_EQ(::stat(output.c_str(), &stream), 0);
    // systemd's form is device:inode in decimal, so device 2049 and inode 77 give
    // JOURNAL_STREAM=2049:77. A program compares this with its standard error to learn whether
    // that is the journal. The child's output goes to this same file, so the two match.
    const std::string journalStream =
        "JOURNAL_STREAM=" + std::to_string(stream.st_dev) + ":" + std::to_string(stream.st_ino);
    // The environment is given whole, so the display argument does not strip anything and the two
    // variables are dropped here.
    const std::unique_ptr<test::ChildProcess> zavrin = startProgram(
        "foreground.txt", {}, NoDisplay::Unset,
        without(without(world.environment({journalStream}), "DISPLAY"), "WAYLAND_DISPLAY"));
    ASSERT_TRUE(test::waitFor([&] { return answers(); }, 60s)) << log("foreground.txt");

    uint16_t held = 0;
    const Socket holder = test::listenTcp(&held);
    const uint16_t free = test::unusedTcpPort();
    const std::string heldText = std::to_string(held);
    ASSERT_EQ(ctl({"add", "tcp", "--local-ip", "127.0.0.1", "--local-port", std::to_string(free),
                   "--remote", "127.0.0.1:9"})
                  .code,
              0);
    // A change that leaves the addresses alone is told as a change of limits. The next edit moves
    // the local port and is told with the old and the new address.
    ASSERT_EQ(ctl({"edit", "1", "--max-sessions", "5"}).code, 0);
    ASSERT_EQ(ctl({"edit", "1", "--local-port", heldText}).code, 0);
    EXPECT_EQ(ctl({"start", "1"}).code, 1);
    // The row is waiting for its next try and not running. The command succeeds all the same, but
    // the journal must not speak of a stop.
    EXPECT_EQ(ctl({"stop", "1"}).code, 0);
    ASSERT_EQ(ctl({"remove", "1"}).code, 0);
    ASSERT_EQ(ctl({"logging", "--on", "--file", world.file("events.txt")}).code, 0);
    ::kill(zavrin->pid(), SIGTERM);
    EXPECT_EQ(zavrin->waitForExit(30s), std::optional<int>(0)) << log("foreground.txt");

    const std::string first =
        "zavrin: operation TCP 127.0.0.1:" + std::to_string(free) + " -> 127.0.0.1:9";
    const std::string moved = "zavrin: operation TCP 127.0.0.1:" + heldText + " -> 127.0.0.1:9";
    const std::string lines[] = {
        "<6>" + first + " added\n",
        "<6>" + first + " changed (its limits, timeout or filters)\n",
        "<6>zavrin: operation TCP 127.0.0.1:" + std::to_string(free) +
            " -> 127.0.0.1:9 changed to TCP 127.0.0.1:" + heldText + " -> 127.0.0.1:9\n",
        "<3>" + moved + " failed to start (Address already in use); it is tried again every 5 s\n",
        "<6>" + moved + " removed\n",
        "<6>zavrin: logging on, to " + world.file("events.txt") + "\n",
    };
    // Read once, after the program has ended, so nothing more can be added while the lines are
    // searched in order.
    const std::string said = log("foreground.txt");
    size_t from = 0;
    for (const std::string& line : lines) {
        const size_t at = said.find(line, from);
        EXPECT_NE(at, std::string::npos) << line << said;
        from = at == std::string::npos ? from : at + line.size();
    }
    EXPECT_EQ(said.find(" stopped"), std::string::npos) << "no row ran\n" << said;
}

// Brings about two different failures of a start and follows the reason through each place it is
// shown: the error of `start`, the JSON of `status` and `list`, and the plain text of `status`.
TEST_F(HeadlessEndToEnd, AFailedStartCarriesTheSystemsReason) {
    saveSettings();
    const std::unique_ptr<test::ChildProcess> zavrin = startProgram("reasons.txt");
    ASSERT_TRUE(test::waitFor([&] { return answers(); }, caseTime)) << log("reasons.txt");

    uint16_t held = 0;
    const Socket holder = test::listenTcp(&held);
    struct Case {
        const char* localIp;
        uint16_t port;
        const char* reason;
    };
    // 192.0.2.1 is a documentation address no host here has: only bound to, never sent to.
    const Case cases[] = {
        {"127.0.0.1", held, "Address already in use"},
        {"192.0.2.1", test::unusedTcpPort(), "Cannot assign requested address"},
    };
    // The row just added is at the top, so "1" and at(0) mean this case's row in both rounds. In
    // the second round the row of the first has moved down to 2.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        ASSERT_EQ(ctl({"add", "tcp", "--local-ip", c.localIp, "--local-port",
                       std::to_string(c.port), "--remote", "127.0.0.1:9"})
                      .code,
                  0);
        const Outcome start = ctl({"start", "1"});
        EXPECT_EQ(start.code, 1);
        EXPECT_NE(start.err.find("Error starting (" + std::string(c.reason) + ")"),
                  std::string::npos)
            << start.err;
        for (const char* command : {"status", "list"}) {
            const QJsonObject row = operations(command).at(0).toObject();
            EXPECT_EQ(row.value(key("status")).toString(), QStringLiteral("Error starting"));
            EXPECT_EQ(row.value(key("reason")).toString().toStdString(), c.reason) << command;
            // Started by a command, it is meant to run and tried again.
            EXPECT_EQ(row.value(key("state")).toString(), QStringLiteral("waiting")) << command;
        }
        // JSON gives the state and the reason in separate fields; the plain text joins them, as in
        // "Waiting to start (Address already in use)".
        EXPECT_NE(ctl({"status"}).out.find(std::string("Waiting to start (") + c.reason + ")"),
                  std::string::npos);
        EXPECT_NE(start.err.find("tried again every 5 s until it starts or is stopped"),
                  std::string::npos)
            << start.err;
    }
    EXPECT_TRUE(ended(*zavrin));
}

// One HTTP exchange on loopback: the whole answer, read until the server closes.
std::string httpExchange(uint16_t port, const std::string& request) {
    Socket client = test::connectTcp(port);
    // An empty answer begins with no status line, so a refused connection fails the caller's
    // expectation.
    if (!client.valid())
        return {};
    test::setReceiveTimeout(client, 5s);
    client.send(request.data(), request.size());
    std::string answer;
    char buffer[4096];
    // Ends at 0, when the server closes, or at a negative result, such as 5 s without data. What
    // had arrived by then is returned.
    for (ssize_t got; (got = client.receive(buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<size_t>(got));
    return answer;
}

// Cuts at the first empty line, so later ones stay in the body. In "HTTP/1.1 200 OK\r\n\r\nabc"
// the mark is at 15 and the body starts at 19. An answer without the mark has an empty body.
std::string bodyOf(const std::string& answer) {
    const size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

TEST_F(HeadlessEndToEnd, MetricsKeepTheirLabelsWhenRowsMoveAndAreScrapedOverHttp) {
    saveSettings();
    test::EchoServer echo;
    const std::unique_ptr<test::ChildProcess> zavrin = startProgram("metrics.txt");
    ASSERT_TRUE(test::waitFor([&] { return answers(); }, caseTime)) << log("metrics.txt");
    const uint16_t port = test::unusedTcpPort();
    ASSERT_EQ(ctl({"add", "tcp", "--local-ip", "127.0.0.1", "--local-port", std::to_string(port),
                   "--remote", "127.0.0.1:" + std::to_string(echo.port())})
                  .code,
              0);
    ASSERT_EQ(ctl({"start", "1"}).code, 0);
    ASSERT_TRUE(test::echoesThrough(port, "counted"));

    // Every series of the operation, without its value.
    const std::regex ownSeries("\n(zavrin_operation_[a-z_]+\\{protocol=\"tcp\",local_address="
                               "\"127\\.0\\.0\\.1\",local_port=\"" +
                               std::to_string(port) + "\"[^}]*\\}) ");
    // Collects name and labels in the order of the text, without the values, which may differ
    // between two readings. The pattern wants protocol as the first label, so
    // zavrin_operation_info, which starts with the row number, is left out: that number is meant
    // to change when rows move.
    const auto seriesOf = [&](const std::string& text) {
        std::vector<std::string> series;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), ownSeries);
             it != std::sregex_iterator(); ++it)
            series.push_back((*it)[1]);
        return series;
    };
    const Outcome before = ctl({"metrics"});
    ASSERT_EQ(before.code, 0) << before.err;
    // Without a minimum, the comparison below would also hold for two empty lists.
    EXPECT_GE(seriesOf(before.out).size(), 15u) << before.out;
    // A new row above moves the operation to row 2; its series stay what they were.
    ASSERT_EQ(ctl({"add", "udp", "--local-port", std::to_string(test::unusedUdpPort()), "--remote",
                   "127.0.0.1:9"})
                  .code,
              0);
    const Outcome after = ctl({"metrics"});
    EXPECT_EQ(seriesOf(after.out), seriesOf(before.out)) << after.out;
    // The info series is the one tied to the row, and it shows that the operation really moved
    // from 1 to 2.
    EXPECT_NE(after.out.find("zavrin_operation_info{operation=\"2\",protocol=\"tcp\","
                             "local_address=\"127.0.0.1\",local_port=\"" +
                             std::to_string(port) + "\"} 1\n"),
              std::string::npos)
        << after.out;

    const uint16_t httpPort = test::unusedTcpPort();
    // The listener is a process of its own that asks the program for the figures, so it can
    // outlive the program, which the last check uses.
    test::ChildProcess server(
        {world.file("bin/zavrinctl"), "metrics", "--listen", std::to_string(httpPort)},
        world.environment(), world.file("http.txt"));
    ASSERT_TRUE(test::waitFor(
        [&] { return log("http.txt").find("serving http://127.0.0.1:") != std::string::npos; },
        caseTime))
        << log("http.txt");
    const std::string scrape = httpExchange(httpPort, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
    // A match at position 0 means the answer begins with this line.
    EXPECT_EQ(scrape.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << scrape;
    EXPECT_NE(scrape.find("Content-Type: text/plain; version=0.0.4"), std::string::npos);
    const std::string body = bodyOf(scrape);
    const std::vector<std::string> faults = test::prometheusTextFaults(body);
    // front() is evaluated when the expectation fails, and the list then has an entry.
    EXPECT_TRUE(faults.empty()) << faults.front() << "\n" << body;
    EXPECT_EQ(seriesOf(body), seriesOf(before.out)) << body;

    struct Case {
        const char* name;
        std::string request;
        const char* status;
    };
    // The last request is 9026 bytes long (23 for the first line, 3 for the header's name, 9000
    // letters), above the limit of 8192, and has no empty line at its end. The server must
    // therefore refuse by size and not wait for the rest.
    const Case refused[] = {
        {"another path", "GET /favicon.ico HTTP/1.1\r\n\r\n", "HTTP/1.1 404 "},
        {"another method", "POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405 "},
        {"not HTTP", "hello\r\n\r\n", "HTTP/1.1 400 "},
        {"a head over 8 KiB", "GET /metrics HTTP/1.1\r\nX: " + std::string(9000, 'a'),
         "HTTP/1.1 431 "},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(httpExchange(httpPort, c.request).rfind(c.status, 0), 0u);
    }
    EXPECT_EQ(httpExchange(httpPort, "GET /metrics HTTP/1.0\r\n\r\n").rfind("HTTP/1.1 200", 0), 0u)
        << "still serving after the refusals";
    EXPECT_TRUE(ended(*zavrin));
    // The listener still runs with its program gone, and it must say so with a status and not drop
    // the connection.
    EXPECT_EQ(httpExchange(httpPort, "GET /metrics HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 503 ", 0), 0u)
        << "no program to ask";
}

// The status page in a real browser: headless Chromium shows the figures `status` shows and
// follows the traffic without a reload; promtool reads the same listener's /metrics. The
// browser's part is tests/app/status_page_browser.py. ZAVRIN_STATUS_PAGE_SCREENSHOT names where
// the picture of the page goes (docs/status-page.png), else it stays in the test's folder.
TEST_F(HeadlessEndToEnd, StatusPageInChromiumShowsTheStatusFiguresAndFollowsTraffic) {
    for (const char* tool :
         {"/usr/bin/python3", "/usr/bin/chromium", "/usr/bin/chromedriver", "/usr/bin/promtool"})
        if (::access(tool, X_OK) != 0)
            GTEST_SKIP() << "needs " << tool
                         << " (Debian packages chromium, chromium-driver, prometheus)";
    struct Case {
        UiLanguage language;
        const char* name;
    };
    for (const Case& c : {Case{languageEnglish, "en"}, Case{languageGerman, "de"}}) {
        SCOPED_TRACE(c.name);
        const bool english = c.language == languageEnglish;
        saveSettings([&c](AppSettings& settings) { settings.language = c.language; });
        test::EchoServer echo;
        const std::unique_ptr<test::ChildProcess> zavrin = startProgram("page.txt");
        ASSERT_TRUE(test::waitFor([&] { return answers(); }, caseTime)) << log("page.txt");
        const uint16_t port = test::unusedTcpPort();
        ASSERT_EQ(
            ctl({"add", "tcp", "--local-ip", "127.0.0.1", "--local-port", std::to_string(port),
                 "--remote", "127.0.0.1:" + std::to_string(echo.port())})
                .code,
            0);
        ASSERT_EQ(ctl({"start", "1"}).code, 0);
        // Never started, so the page has a stopped row to show beside the running one. It goes to
        // the top and moves the TCP row to 2.
        ASSERT_EQ(ctl({"add", "udp", "--local-port", std::to_string(test::unusedUdpPort()),
                       "--remote", "127.0.0.1:9"})
                      .code,
                  0);
        ASSERT_TRUE(test::echoesThrough(port, "before the page"));

        const uint16_t httpPort = test::unusedTcpPort();
        test::ChildProcess server(
            {world.file("bin/zavrinctl"), "metrics", "--listen", std::to_string(httpPort)},
            world.environment(), world.file("http.txt"));
        ASSERT_TRUE(test::waitFor(
            [&] { return log("http.txt").find("serving http://127.0.0.1:") != std::string::npos; },
            caseTime))
            << log("http.txt");

        const std::string screenshot = world.file(std::string("status-page.") + c.name + ".png");
        // Asked for in the English round alone, so the German page cannot overwrite the picture.
        // Null when the variable is not set.
        const char* wanted = english ? std::getenv("ZAVRIN_STATUS_PAGE_SCREENSHOT") : nullptr;
        std::vector<std::string> command{
            "/usr/bin/python3", std::string(ZAVRIN_TESTS_DIR) + "/app/status_page_browser.py",
            "--page",           "http://127.0.0.1:" + std::to_string(httpPort) + "/",
            "--zavrinctl",      world.file("bin/zavrinctl"),
            "--through",        std::to_string(port),
            "--language",       c.name,
            "--screenshot",     screenshot};
        // The picture for the README shows a few minutes of changing traffic in the plot.
        if (wanted)
            command.insert(command.end(), {"--warm-up", "150"});
        world.handOver();
        // Much longer than caseTime, because the browser's start, its checks and the warm-up for a
        // wanted picture all fall within it.
        const Outcome browser =
            test::runToEnd(command, world.environment(), output.file("browser-out"),
                           output.file("browser-err"), 400s);
        EXPECT_EQ(browser.code, 0) << browser.out << browser.err;
        // Stops the test before the copy below would look for a file that is not there.
        ASSERT_TRUE(test::fileExists(screenshot));
        if (wanted)
            test::copyFile(screenshot, wanted);
        // The next round writes the same settings file and starts its own copy on it, so this one
        // has to end first.
        EXPECT_TRUE(ended(*zavrin));
    }
}

} // namespace
} // namespace zavrin
