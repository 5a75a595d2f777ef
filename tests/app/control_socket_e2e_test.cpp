// The built program on the offscreen platform, driven by the built zavrinctl through its control
// socket as a script on a server would: an operation added, started, carrying real traffic on
// loopback, its figures and sessions read, a session disconnected, the operation stopped,
// edited and removed; the program's list and its settings file follow each step, and SIGTERM
// ends it through its close sequence.
#include "control/metrics_format.h"
#include "control/offline_settings.h"
#include "engine/host_resolution.h"
#include "platform/local_socket.h"
#include "storage/settings_file.h"
#include "support/child_process.h"
#include "support/echo_server.h"
#include "support/notify_socket.h"
#include "support/prometheus_text.h"
#include "support/test_support.h"
#include "support/udp_support.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

extern char** environ;

namespace zavrin {
namespace {

using namespace std::chrono_literals;

QLatin1StringView key(const char* name) {
    return QLatin1StringView(name);
}

QJsonObject jsonOf(const std::string& text) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

std::string compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

using Outcome = test::ProgramOutcome;

// What the settings file holds of one operation.
struct Saved {
    uint32_t protocol = 0;
    uint16_t localPort = 0;
    uint16_t remotePort = 0;
    bool running = false;
};

class ControlSocketEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
#if !defined(ZAVRIN_EXECUTABLE) || !defined(ZAVRINCTL_EXECUTABLE)
        GTEST_SKIP() << "needs the built program and zavrinctl (the zavrin and zavrinctl targets)";
#else
        std::filesystem::create_directories(world.file("bin"));
        test::copyFile(ZAVRIN_EXECUTABLE, program);
        test::copyFile(ZAVRINCTL_EXECUTABLE, world.file("bin/zavrinctl"));
        prepareSettings(settingsFile);
#endif
    }

    // A settings file that opens the window without a question.
    static void prepareSettings(const std::string& path) {
        AppSettings settings;
        settings.language = languageEnglish;
        applyDefaultSettings(settings);
        ASSERT_TRUE(saveSettings(settings, path));
    }

    std::unique_ptr<test::ChildProcess> startProgram(const std::string& path,
                                                     const std::string& output) {
        world.handOver();
        return std::make_unique<test::ChildProcess>(
            std::vector<std::string>{path, "-noinstall"},
            world.environment({"QT_QPA_PLATFORM=offscreen"}), output);
    }
    // Ends the program as a service stop does: it must exit with 0 and have reported no sanitizer
    // finding on its output.
    template <typename Output> void stopProgram(test::ChildProcess& zavrin, const Output& output) {
        ::kill(zavrin.pid(), SIGTERM);
        EXPECT_EQ(zavrin.waitForExit(30s), std::optional<int>(0)) << output();
        EXPECT_EQ(output().find("Sanitizer"), std::string::npos) << output();
    }
    // As systemd starts the service: no display, a notification socket.
    std::unique_ptr<test::ChildProcess> startService(const test::NotifySocket& notify,
                                                     const std::string& output) {
        world.handOver();
        return std::make_unique<test::ChildProcess>(
            std::vector<std::string>{program, "-Service"},
            world.environment({"NOTIFY_SOCKET=" + notify.path(), "INVOCATION_ID=e2e",
                               "DISPLAY=", "WAYLAND_DISPLAY="}),
            output);
    }
    // A running program answers at the socket; "list" would also work on the settings file.
    bool answers() {
        return ctl({"status"}).code == 0 && test::fileExists(socketPath);
    }

    Outcome ctl(const std::vector<std::string>& arguments) {
        std::vector<std::string> command{world.file("bin/zavrinctl")};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return test::runToEnd(command, world.environment(), output.file("out"), output.file("err"));
    }
    // A command that must succeed; its standard output.
    std::string ok(const std::vector<std::string>& arguments) {
        const Outcome result = ctl(arguments);
        std::string trace;
        for (const std::string& argument : arguments)
            trace += argument + " ";
        EXPECT_EQ(result.code, 0) << trace << "\n" << result.out << result.err;
        return result.out;
    }
    QJsonObject okJson(std::vector<std::string> arguments) {
        arguments.push_back("--json");
        const QJsonObject answer = jsonOf(ok(arguments));
        EXPECT_TRUE(answer.value(key("ok")).toBool()) << compact(answer);
        return answer;
    }
    QJsonArray listed() {
        return okJson({"list"}).value(key("operations")).toArray();
    }
    QJsonObject statusOf(int number) {
        return okJson({"status"}).value(key("operations")).toArray().at(number - 1).toObject();
    }

    std::vector<Saved> saved() {
        AppSettings file;
        EXPECT_EQ(control::loadSettingsHeadless(file, settingsFile).status,
                  control::HeadlessLoad::Status::Loaded);
        std::vector<Saved> rows;
        for (auto it = file.operations.rbegin(); it != file.operations.rend(); ++it)
            rows.push_back(
                {(*it)->protocol, (*it)->localPort, (*it)->remotePort, (*it)->storedRunning});
        discardOperations(file);
        return rows;
    }

    test::ChildWorld world;
    test::TemporaryDirectory output;
    std::string program = world.file("bin/zavrin");
    std::string settingsFile = world.file("bin/zavrin.QKX");
    std::string socketPath = world.file("tmp/zavrin/control");
};

TEST_F(ControlSocketEndToEnd, AScriptRunsTheProgramThroughZavrinctlAndTheFileFollows) {
    test::EchoServer echo;
    const std::unique_ptr<test::ChildProcess> zavrin =
        startProgram(program, world.file("output.txt"));
    const auto programOutput = [&] { return test::readFile(world.file("output.txt")); };
    ASSERT_TRUE(
        test::waitFor([&] { return ctl({"list"}).code == 0 && test::fileExists(socketPath); }, 60s))
        << programOutput();
    EXPECT_EQ(ok({"list"}), "No operations.\n");

    // Added: a stopped row at the top, saved at once.
    const uint16_t port = test::unusedTcpPort();
    const std::string portText = std::to_string(port);
    const std::string remote = "127.0.0.1:" + std::to_string(echo.port());
    EXPECT_EQ(ok({"add", "tcp", "--local-port", portText, "--local-ip", "127.0.0.1", "--remote",
                  remote, "--max-sessions", "1"}),
              "Added operation 1.\n");
    QJsonArray rows = listed();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].toObject().value(key("status")).toString(), QStringLiteral("Stopped"));
    EXPECT_EQ(rows[0].toObject().value(key("localPort")).toInt(), port);
    ASSERT_EQ(saved().size(), 1u);
    EXPECT_EQ(saved()[0].localPort, port);

    EXPECT_EQ(ok({"start", "1"}), "Operation 1: Started\n");
    EXPECT_EQ(listed()[0].toObject().value(key("state")).toString(), QStringLiteral("started"));
    EXPECT_TRUE(saved()[0].running);

    // One session with known byte counts, held open; a second connector is one too many.
    Socket connector = test::connectTcp(port);
    ASSERT_TRUE(connector.valid());
    test::setReceiveTimeout(connector, 10s);
    const std::string block(5000, 'q');
    ASSERT_TRUE(sendAll(connector, block.data(), block.size()));
    ASSERT_EQ(test::receiveExactly(connector, block.size()), block);
    ASSERT_TRUE(
        test::waitFor([&] { return statusOf(1).value(key("activeSessions")).toInt() == 1; }, 20s));
    Socket refused = test::connectTcp(port);
    EXPECT_TRUE(test::peerClosed(refused));
    ASSERT_TRUE(test::waitFor(
        [&] {
            return statusOf(1).value(key("refusals")).toObject().value(key("tooManySessions")) == 1;
        },
        20s));

    QJsonObject figures = statusOf(1);
    EXPECT_EQ(figures.value(key("bytesFromConnectors")).toDouble(), 5000);
    EXPECT_EQ(figures.value(key("bytesFromRemote")).toDouble(), 5000);
    EXPECT_EQ(figures.value(key("bytesFromConnectorsText")).toString(), QStringLiteral("4.88 KB"));
    EXPECT_EQ(figures.value(key("totalSessions")).toInt(), 1);
    const std::string table = ok({"status"});
    EXPECT_NE(table.find("4.88 KB"), std::string::npos) << table;
    EXPECT_NE(table.find("127.0.0.1:" + portText), std::string::npos) << table;

    const QJsonArray sessions = okJson({"sessions", "1"}).value(key("sessions")).toArray();
    ASSERT_EQ(sessions.size(), 1);
    const QJsonObject session = sessions[0].toObject();
    EXPECT_EQ(session.value(key("bytesFromConnector")).toDouble(), 5000);
    EXPECT_EQ(session.value(key("bytesFromRemote")).toDouble(), 5000);
    EXPECT_EQ(session.value(key("remote")).toString().toStdString(), remote);
    const std::string connectorText = session.value(key("connector")).toString().toStdString();
    EXPECT_EQ(connectorText.rfind("127.0.0.1:", 0), 0u);
    EXPECT_NE(ok({"sessions"}).find(connectorText), std::string::npos);

    // The metrics are the status' figures, read while nothing changed between two of them.
    std::string metrics;
    bool steady = false;
    for (const auto deadline = std::chrono::steady_clock::now() + 40s;
         !steady && std::chrono::steady_clock::now() < deadline;) {
        const QJsonObject before = okJson({"status"});
        metrics = ok({"metrics"});
        const QJsonObject after = okJson({"status"});
        if (before != after)
            continue;
        steady = true;
        const std::optional<control::ProgramFigures> expected =
            control::figuresFromStatusAnswer(after);
        ASSERT_TRUE(expected) << compact(after);
        EXPECT_EQ(metrics, control::formatMetrics(*expected));
    }
    EXPECT_TRUE(steady) << "the figures never held still";
    const std::vector<std::string> faults = test::prometheusTextFaults(metrics);
    EXPECT_TRUE(faults.empty()) << faults.front() << "\n" << metrics;
    const std::string labels =
        "{protocol=\"tcp\",local_address=\"127.0.0.1\",local_port=\"" + portText + "\"";
    EXPECT_NE(metrics.find("zavrin_operation_bytes_from_connectors_total" + labels + "} 5000\n"),
              std::string::npos)
        << metrics;
    EXPECT_NE(metrics.find("zavrin_operation_refusals_total" + labels +
                           ",reason=\"too many sessions\"} 1\n"),
              std::string::npos)
        << metrics;

    EXPECT_EQ(ok({"disconnect", "1", connectorText}), "Disconnected.\n");
    EXPECT_TRUE(test::peerClosed(connector));
    EXPECT_TRUE(test::waitFor(
        [&] { return okJson({"sessions"}).value(key("sessions")).toArray().isEmpty(); }));

    EXPECT_EQ(okJson({"stop", "1"}).value(key("state")).toString(), QStringLiteral("stopped"));
    EXPECT_FALSE(saved()[0].running);

    // Edited to another port, then started again there.
    const uint16_t otherPort = test::unusedTcpPort();
    EXPECT_EQ(ok({"edit", "1", "--local-port", std::to_string(otherPort)}),
              "Changed operation 1.\n");
    EXPECT_EQ(listed()[0].toObject().value(key("localPort")).toInt(), otherPort);
    EXPECT_EQ(saved()[0].localPort, otherPort);
    EXPECT_EQ(okJson({"start", "1"}).value(key("status")).toString(), QStringLiteral("Started"));
    EXPECT_TRUE(test::echoesThrough(otherPort, "after the edit"));
    EXPECT_FALSE(test::connectTcp(port).valid()) << "the old port still listens";

    // Another operation from an export file comes on top; the edited one is removed.
    const std::string exportFile = world.file("more.json");
    test::writeFile(exportFile, R"({"operations": [{"protocol": 17, "localPort": 5353,
        "localInterfaceText": "127.0.0.1", "bounce": true, "remotePort": 53,
        "udpTimeoutMs": 5000}]})");
    world.handOver();
    EXPECT_EQ(ok({"import", exportFile}), "Added operation 1.\n");
    rows = listed();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toObject().value(key("forwardTo")).toString(),
              QStringLiteral("~\\_Client_/~"));
    EXPECT_EQ(okJson({"remove", "2"}).value(key("number")).toInt(), 2);
    rows = listed();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].toObject().value(key("localPort")).toInt(), 5353);
    EXPECT_FALSE(test::connectTcp(otherPort).valid()) << "removed, yet still listening";

    // Every command answers with --json as one object.
    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
             {"list"}, {"status"}, {"sessions"}, {"metrics"}, {"stop", "1"}}) {
        SCOPED_TRACE(command[0]);
        const QJsonObject answer = okJson(command);
        EXPECT_FALSE(answer.isEmpty());
    }
    EXPECT_EQ(jsonOf(ok({"export"})).value(key("operations")).toArray().size(), 1);

    // A connector the operation does not have: refused with one line, exit code 2.
    const Outcome noSuch = ctl({"disconnect", "1", "127.0.0.1:9"});
    EXPECT_EQ(noSuch.code, 2);
    EXPECT_NE(noSuch.err.find("has no live session of the connector 127.0.0.1:9"),
              std::string::npos)
        << noSuch.err;

    // SIGTERM runs the close sequence: the socket file goes, the file keeps what was left.
    ::kill(zavrin->pid(), SIGTERM);
    EXPECT_EQ(zavrin->waitForExit(30s), std::optional<int>(0)) << programOutput();
    EXPECT_FALSE(test::fileExists(socketPath));
    const std::vector<Saved> left = saved();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].protocol, protocolUdp);
    EXPECT_EQ(left[0].localPort, 5353);
    EXPECT_EQ(left[0].remotePort, 53);
    for (const char* command : {"status", "sessions", "metrics"}) {
        SCOPED_TRACE(command);
        const Outcome result = ctl({command});
        EXPECT_EQ(result.code, 3);
        EXPECT_EQ(result.err, "zavrinctl: no program is running\n");
    }
    EXPECT_EQ(ctl({"disconnect", "1", "127.0.0.1:9"}).code, 3);
    EXPECT_EQ(ok({"list"}).find("5353") != std::string::npos, true) << "read from the file";
    EXPECT_EQ(programOutput().find("Sanitizer"), std::string::npos) << programOutput();
    EXPECT_EQ(programOutput().find("runtime error"), std::string::npos) << programOutput();
}

// One program per settings file, and zavrinctl reaches that one: two copies of one user in two
// folders each answer at their settings file's own socket, whatever name the file is given by.
TEST_F(ControlSocketEndToEnd, TwoCopiesInTwoFoldersEachTakeOnlyTheirOwnFilesRequests) {
    const std::unique_ptr<test::ChildProcess> first =
        startProgram(program, world.file("first.txt"));
    ASSERT_TRUE(test::waitFor([&] { return answers(); }, 60s))
        << test::readFile(world.file("first.txt"));
    std::filesystem::create_directories(world.file("other"));
    test::copyFile(program, world.file("other/zavrin"));
    const std::string otherFile = world.file("other/zavrin.QKX");
    prepareSettings(otherFile);
    std::filesystem::create_directory_symlink(world.file("other"), world.file("link"));
    const std::unique_ptr<test::ChildProcess> second =
        startProgram(world.file("other/zavrin"), world.file("second.txt"));
    ASSERT_TRUE(test::waitFor(
        [&] {
            return ctl({"--settings", otherFile, "status"}).code == 0;
        },
        60s))
        << test::readFile(world.file("second.txt"));

    struct Case {
        const char* name;
        std::string file;
        const char* port;
    };
    const Case cases[] = {
        {"the first copy's file", settingsFile, "8081"},
        {"the second copy's file", otherFile, "8082"},
        {"the second's by another name", world.file("link/../other/zavrin.QKX"), "8083"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ok({"--settings", c.file, "add", "tcp", "--local-port", c.port, "--remote",
            "127.0.0.1:80"});
        EXPECT_EQ(ctl({"--settings", c.file, "status"}).code, 0) << "a running program answered";
    }
    const auto ports = [this](const std::string& file) {
        std::string text;
        for (const QJsonValue entry :
             okJson({"--settings", file, "list"}).value(key("operations")).toArray())
            text += std::to_string(entry.toObject().value(key("localPort")).toInt()) + " ";
        return text;
    };
    EXPECT_EQ(ports(settingsFile), "8081 ");
    EXPECT_EQ(ports(otherFile), "8083 8082 ");
    // Each change was saved at once, to its own program's file.
    AppSettings firstFile;
    ASSERT_EQ(control::loadSettingsHeadless(firstFile, settingsFile).status,
              control::HeadlessLoad::Status::Loaded);
    EXPECT_EQ(firstFile.operations.size(), 1u);
    discardOperations(firstFile);
    AppSettings secondFile;
    ASSERT_EQ(control::loadSettingsHeadless(secondFile, otherFile).status,
              control::HeadlessLoad::Status::Loaded);
    EXPECT_EQ(secondFile.operations.size(), 2u);
    discardOperations(secondFile);

    ::kill(second->pid(), SIGTERM);
    EXPECT_EQ(second->waitForExit(30s), std::optional<int>(0));
    EXPECT_EQ(ctl({"--settings", otherFile, "status"}).code, 3) << "its socket went with it";
    EXPECT_EQ(ctl({"--settings", settingsFile, "status"}).code, 0);
    ::kill(first->pid(), SIGTERM);
    EXPECT_EQ(first->waitForExit(30s), std::optional<int>(0));
}

TEST_F(ControlSocketEndToEnd, ASecondCopySaysItRunsWithoutASocketAndBadRequestsChangeNothing) {
    const std::unique_ptr<test::ChildProcess> first =
        startProgram(program, world.file("first.txt"));
    ASSERT_TRUE(
        test::waitFor([&] { return ctl({"list"}).code == 0 && test::fileExists(socketPath); }, 60s))
        << test::readFile(world.file("first.txt"));

    // Another copy with its own settings, for the same user.
    std::filesystem::create_directories(world.file("other"));
    test::copyFile(program, world.file("other/zavrin"));
    prepareSettings(world.file("other/zavrin.QKX"));
    const std::unique_ptr<test::ChildProcess> second =
        startProgram(world.file("other/zavrin"), world.file("second.txt"));
    const std::string notice = "zavrin: another running copy answers at " + socketPath +
                               "; zavrinctl reaches this one with --settings " +
                               world.file("other/zavrin.QKX");
    ASSERT_TRUE(test::waitFor(
        [&] { return test::readFile(world.file("second.txt")).find(notice) != std::string::npos; },
        60s))
        << test::readFile(world.file("second.txt"));
    EXPECT_FALSE(second->waitForExit(300ms)) << "the second copy did not run on";
    ::kill(second->pid(), SIGTERM);
    EXPECT_EQ(second->waitForExit(30s), std::optional<int>(0));
    EXPECT_TRUE(test::fileExists(socketPath)) << "the second copy removed the first one's socket";

    // Malformed and over-long requests, straight onto the socket.
    struct Case {
        const char* name;
        std::string line;
        std::string error;
    };
    std::string tooLong =
        R"({"command":"add","args":{"operation":{"localPort":9000,"remoteHost":")";
    tooLong += std::string(control::maxRequestBytes, 'a') + R"(","remotePort":80}}})";
    const Case cases[] = {
        {"not JSON", "add tcp 9000", "not JSON"},
        {"wrong type", R"({"command":"add","args":{"operation":{"localPort":"9000"}}})",
         "operation: localPort: must be a whole number"},
        {"over the limit", tooLong,
         "request longer than " + std::to_string(control::maxRequestBytes) + " bytes"},
        // Taking either of the two would carry out what the sender may not have meant.
        {"repeated key", R"({"command":"list","command":"remove","args":{"number":1}})",
         "\"command\" is given twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<UniqueFd> connected = connectLocalStream(socketPath, Deadline::clock::now() + 5s);
        ASSERT_TRUE(connected);
        const UniqueFd connection = std::move(connected).value();
        (void)sendAllBefore(connection, c.line + "\n", Deadline::clock::now() + 10s);
        LineReader reader(1 << 20);
        std::string line;
        ASSERT_EQ(reader.next(connection, Deadline::clock::now() + 20s, &line),
                  LineReader::Result::Line);
        const QJsonObject answer = jsonOf(line);
        EXPECT_FALSE(answer.value(key("ok")).toBool());
        EXPECT_EQ(answer.value(key("exit")).toInt(), 2);
        EXPECT_NE(answer.value(key("error")).toString().toStdString().find(c.error),
                  std::string::npos)
            << line;
    }
    EXPECT_EQ(ok({"list"}), "No operations.\n");
    EXPECT_TRUE(saved().empty());

    ::kill(first->pid(), SIGTERM);
    EXPECT_EQ(first->waitForExit(30s), std::optional<int>(0));
    EXPECT_FALSE(test::fileExists(socketPath));
}

TEST_F(ControlSocketEndToEnd, FilesThatCannotBeWrittenFailZavrinctlAndAreNamedAtExit) {
    test::EchoServer echo;
    // Every batch of the log meets a full disk; the flush tick comes every second.
    {
        AppSettings settings;
        settings.language = languageEnglish;
        applyDefaultSettings(settings);
        settings.logging.enabled = true;
        settings.logging.logFilePath = "/dev/full";
        settings.logging.flushIntervalSeconds = 1;
        ASSERT_TRUE(saveSettings(settings, settingsFile));
    }
    const std::unique_ptr<test::ChildProcess> zavrin =
        startProgram(program, world.file("output.txt"));
    const auto programOutput = [&] { return test::readFile(world.file("output.txt")); };
    ASSERT_TRUE(test::waitFor([&] { return answers(); }, 60s)) << programOutput();

    const uint16_t port = test::unusedTcpPort();
    EXPECT_EQ(ok({"add", "tcp", "--local-port", std::to_string(port), "--local-ip", "127.0.0.1",
                  "--remote", "127.0.0.1:" + std::to_string(echo.port())}),
              "Added operation 1.\n");
    EXPECT_EQ(ok({"start", "1"}), "Operation 1: Started\n");
    constexpr int sessions = 5;
    for (int i = 0; i < sessions; ++i)
        ASSERT_TRUE(test::echoesThrough(port, "logged " + std::to_string(i)));
    // Each session's "Session ended" is queued before it stops counting as active.
    ASSERT_TRUE(test::waitFor(
        [&] {
            const QJsonObject figures = statusOf(1);
            return figures.value(key("totalSessions")).toInt() == sessions &&
                   figures.value(key("activeSessions")).toInt() == 0;
        },
        30s));

    // The program's folder and file stop taking writes (the program does not run as root).
    ASSERT_EQ(::chmod(settingsFile.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(world.file("bin").c_str(), 0555), 0);
    const uint16_t otherPort = test::unusedTcpPort();
    const Outcome added = ctl({"add", "tcp", "--local-port", std::to_string(otherPort), "--remote",
                               "127.0.0.1:" + std::to_string(echo.port())});
    EXPECT_EQ(added.code, 1) << added.out << added.err;
    EXPECT_EQ(added.out, "Added operation 1.\n") << "the change itself is made";
    EXPECT_NE(added.err.find("the settings file could not be written"), std::string::npos)
        << added.err;
    const Outcome removed = ctl({"remove", "1", "--json"});
    EXPECT_EQ(removed.code, 1) << removed.out << removed.err;
    const QJsonObject answer = jsonOf(removed.out);
    EXPECT_TRUE(answer.value(key("ok")).toBool()) << removed.out;
    EXPECT_EQ(answer.value(key("saved")), QJsonValue(false)) << removed.out;
    EXPECT_EQ(listed().size(), 1);

    ::kill(zavrin->pid(), SIGTERM);
    EXPECT_EQ(zavrin->waitForExit(60s), std::optional<int>(0)) << programOutput();
    const std::string output = programOutput();
    EXPECT_NE(
        output.find("zavrin: the settings could not be saved to " + settingsFile + " at exit\n"),
        std::string::npos)
        << output;
    // A device is no log file: the lines stay queued, and the reason is said with them.
    EXPECT_NE(output.find("zavrin: " + std::to_string(2 * sessions) +
                          " log lines could not be written to /dev/full at exit (open /dev/full: "
                          "not a regular file, so it is not written)\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    ::chmod(world.file("bin").c_str(), 0755);
}

TEST_F(ControlSocketEndToEnd, LoggingAndApplyChangeTheRunningProgramAtOnce) {
    test::EchoServer echo;
    const std::unique_ptr<test::ChildProcess> zavrin =
        startProgram(program, world.file("output.txt"));
    const auto programOutput = [&] { return test::readFile(world.file("output.txt")); };
    ASSERT_TRUE(test::waitFor([&] { return answers(); }, 60s)) << programOutput();
    const std::string remote = "127.0.0.1:" + std::to_string(echo.port());

    // Logging switched on through the program: the dialog's refusal first, then a session
    // line in the file it names, written by the running writer without a restart.
    const Outcome blank = ctl({"logging", "--on", "--file", ""});
    EXPECT_EQ(blank.code, 2);
    EXPECT_EQ(blank.err, "zavrinctl: logging: --file: The file path entered in not valid.\n");
    const std::string log = world.file("events.txt");
    ok({"logging", "--on", "--file", log, "--interval", "1", "--format", "%E port %LPort"});
    const QJsonObject logging = okJson({"logging"}).value(key("logging")).toObject();
    EXPECT_TRUE(logging.value(key("enabled")).toBool());
    EXPECT_EQ(logging.value(key("logFilePath")).toString().toStdString(), log);

    const uint16_t keptPort = test::unusedTcpPort();
    const std::string keptText = std::to_string(keptPort);
    ok({"add", "tcp", "--local-port", keptText, "--local-ip", "127.0.0.1", "--remote", remote});
    ok({"start", "1"});
    // An echo server of its own: each serves one connection after another, and both sessions
    // are held open at once.
    test::EchoServer changedEcho;
    const uint16_t changedPort = test::unusedTcpPort();
    ok({"add", "tcp", "--local-port", std::to_string(changedPort), "--local-ip", "127.0.0.1",
        "--remote", "127.0.0.1:" + std::to_string(changedEcho.port())});
    ok({"start", "1"});
    EXPECT_TRUE(test::echoesThrough(keptPort, "logged"));
    EXPECT_TRUE(test::waitFor(
        [&] {
            const std::string text = test::readFile(log);
            const size_t ended = text.find("Session ended");
            return ended != std::string::npos &&
                   text.find("port " + keptText, ended) != std::string::npos;
        },
        20s))
        << test::readFile(log);

    // A session of each, held open.
    Socket keptSession = test::connectTcp(keptPort);
    Socket changedSession = test::connectTcp(changedPort);
    ASSERT_TRUE(keptSession.valid() && changedSession.valid());
    test::setReceiveTimeout(keptSession, 10s);
    ASSERT_TRUE(test::waitFor(
        [&] {
            return statusOf(1).value(key("activeSessions")).toInt() == 1 &&
                   statusOf(2).value(key("activeSessions")).toInt() == 1;
        },
        20s));

    // The wanted state: the kept operation as it is, the other with fewer sessions, a new one.
    QJsonArray wanted = jsonOf(ok({"export"})).value(key("operations")).toArray();
    ASSERT_EQ(wanted.size(), 2);
    QJsonObject changed = wanted[0].toObject();
    changed.insert(key("maxSessions"), 3);
    const uint16_t newPort = test::unusedTcpPort();
    QJsonObject added = changed;
    added.insert(key("localPort"), newPort);
    wanted = QJsonArray{wanted[1], changed, added};
    const std::string wantedFile = world.file("wanted.json");
    test::writeFile(wantedFile, compact(QJsonObject{{key("operations"), wanted}}));
    world.handOver();

    // The edit keeps the listener, so it takes effect in place: no --yes, both sessions go on.
    const std::string plan = "edit   operation 1 (entry 2), in place\n"
                             "keep   operation 2 (entry 1)\n"
                             "add    entry 3\n";
    EXPECT_EQ(ok({"apply", wantedFile, "--dry-run"}), plan + "Dry run: nothing was changed.\n");
    EXPECT_EQ(listed().size(), 2) << "the dry run changed the list";

    EXPECT_EQ(ok({"apply", wantedFile}), plan + "Applied.\n");
    const QJsonArray rows = listed();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].toObject().value(key("localPort")).toInt(), keptPort);
    EXPECT_EQ(rows[1].toObject().value(key("localPort")).toInt(), changedPort);
    EXPECT_EQ(rows[1].toObject().value(key("maxSessions")).toInt(), 3);
    EXPECT_EQ(rows[1].toObject().value(key("state")).toString(), QStringLiteral("started"));
    EXPECT_EQ(rows[2].toObject().value(key("localPort")).toInt(), newPort);
    EXPECT_EQ(rows[2].toObject().value(key("state")).toString(), QStringLiteral("stopped"));
    test::setReceiveTimeout(changedSession, 10s);
    const std::string answer = "edited in place";
    ASSERT_TRUE(sendAll(changedSession, answer.data(), answer.size()));
    EXPECT_EQ(test::receiveExactly(changedSession, answer.size()), answer);
    const std::string ping = "still here";
    ASSERT_TRUE(sendAll(keptSession, ping.data(), ping.size()));
    EXPECT_EQ(test::receiveExactly(keptSession, ping.size()), ping);
    EXPECT_EQ(statusOf(1).value(key("activeSessions")).toInt(), 1);
    const std::vector<Saved> file = saved();
    ASSERT_EQ(file.size(), 3u);
    EXPECT_EQ(file[0].localPort, keptPort);
    EXPECT_EQ(file[2].localPort, newPort);

    // A bad entry refuses the whole file before anything changes.
    const std::string badFile = world.file("bad.json");
    test::writeFile(badFile, R"({"operations": [{"protocol": 6, "localPort": 0,
        "remoteHost": "127.0.0.1", "remotePort": 80}]})");
    world.handOver();
    const Outcome bad = ctl({"apply", badFile, "--yes"});
    EXPECT_EQ(bad.code, 2);
    EXPECT_EQ(bad.err, "zavrinctl: apply " + badFile +
                           ": operation 1 (localPort): The local port must be between 1 and "
                           "65535.\n");
    EXPECT_EQ(listed().size(), 3);

    ::kill(zavrin->pid(), SIGTERM);
    EXPECT_EQ(zavrin->waitForExit(30s), std::optional<int>(0)) << programOutput();
    EXPECT_EQ(programOutput().find("Sanitizer"), std::string::npos) << programOutput();
    EXPECT_EQ(programOutput().find("runtime error"), std::string::npos) << programOutput();
}

// A log file the program cannot write is said at once by zavrinctl, and while the program cannot
// write it, by status; a relative path is the working folder's, as for any command.
TEST_F(ControlSocketEndToEnd, ALogFileThatCannotBeWrittenIsRefusedAndShownByStatus) {
    test::EchoServer echo;
    std::filesystem::create_directories(world.file("logs"));
    const std::unique_ptr<test::ChildProcess> zavrin =
        startProgram(program, world.file("output.txt"));
    const auto programOutput = [&] { return test::readFile(world.file("output.txt")); };
    ASSERT_TRUE(test::waitFor([&] { return answers(); }, 60s)) << programOutput();

    const std::string missing = world.file("missing/events.txt");
    const Outcome refused = ctl({"logging", "--on", "--file", missing, "--interval", "1"});
    EXPECT_EQ(refused.code, 2);
    EXPECT_EQ(refused.err, "zavrinctl: logging: --file: the log file " + missing +
                               " cannot be written (folder " + world.file("missing") +
                               ": No such file or directory); nothing was changed\n");
    EXPECT_FALSE(
        okJson({"logging"}).value(key("logging")).toObject().value(key("enabled")).toBool());

    const Outcome relative = test::runToEnd(
        {"/bin/sh", "-c", "cd \"$1\" && exec \"$0\" logging --on --file events.txt --interval 1",
         world.file("bin/zavrinctl"), world.file("logs")},
        world.environment(), output.file("out"), output.file("err"));
    ASSERT_EQ(relative.code, 0) << relative.err;
    const std::string log = world.file("logs/events.txt");
    EXPECT_EQ(okJson({"logging"}).value(key("logging")).toObject().value(key("logFilePath")),
              QJsonValue(QString::fromStdString(log)));

    // The folder stops taking the file (the program does not run as root): status says so until
    // a batch goes through again.
    ASSERT_EQ(::chmod(world.file("logs").c_str(), 0555), 0);
    const uint16_t port = test::unusedTcpPort();
    ok({"add", "tcp", "--local-port", std::to_string(port), "--local-ip", "127.0.0.1", "--remote",
        "127.0.0.1:" + std::to_string(echo.port())});
    ok({"start", "1"});
    ASSERT_TRUE(test::echoesThrough(port, "logged"));
    const std::string failing =
        "Logging: cannot write " + log + " (open " + log + ": Permission denied); ";
    ASSERT_TRUE(
        test::waitFor([&] { return ok({"status"}).find(failing) != std::string::npos; }, 20s))
        << ok({"status"});
    const QJsonObject logging = okJson({"status"}).value(key("logging")).toObject();
    EXPECT_GE(logging.value(key("queuedLines")).toInt(), 2) << compact(logging);
    ASSERT_EQ(::chmod(world.file("logs").c_str(), 0755), 0);
    EXPECT_TRUE(
        test::waitFor([&] { return ok({"status"}).find("Logging:") == std::string::npos; }, 20s))
        << ok({"status"});
    EXPECT_NE(test::readFile(log).find("Session ended"), std::string::npos);

    stopProgram(*zavrin, programOutput);
}

// Of two equal rows apply keeps the one that runs; a removal that would cut live sessions asks
// for --yes, by remove as by apply.
TEST_F(ControlSocketEndToEnd, ChangesThatCutSessionsAskAndApplyKeepsTheRunningRow) {
    test::EchoServer echo;
    const std::unique_ptr<test::ChildProcess> zavrin =
        startProgram(program, world.file("output.txt"));
    const auto programOutput = [&] { return test::readFile(world.file("output.txt")); };
    ASSERT_TRUE(test::waitFor([&] { return answers(); }, 60s)) << programOutput();
    const uint16_t port = test::unusedTcpPort();
    const std::vector<std::string> add = {
        "add",        "tcp",       "--local-port", std::to_string(port),
        "--local-ip", "127.0.0.1", "--remote",     "127.0.0.1:" + std::to_string(echo.port())};
    ok(add);
    ok(add); // the same again: only one of them can run
    ok({"start", "2"});
    const std::string wanted = world.file("wanted.json");
    const QJsonArray operations = jsonOf(ok({"export"})).value(key("operations")).toArray();
    test::writeFile(wanted, compact(QJsonObject{{key("operations"), QJsonArray{operations[0]}}}));
    const std::string empty = world.file("empty.json");
    test::writeFile(empty, R"({"operations": []})");
    world.handOver();

    Socket session = test::connectTcp(port);
    ASSERT_TRUE(session.valid());
    ASSERT_TRUE(
        test::waitFor([&] { return statusOf(2).value(key("activeSessions")).toInt() == 1; }, 20s));
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
    };
    const Case refusals[] = {
        {{"remove", "2"},
         "zavrinctl: remove: operation 2 has live sessions, which its removal would close: give "
         "--yes to close them\n"},
        {{"apply", empty},
         "zavrinctl: apply: operation 2 has live sessions, which its removal would close: give "
         "--yes to close them\n"},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.arguments[0]);
        const Outcome refused = ctl(c.arguments);
        EXPECT_EQ(refused.code, 2);
        EXPECT_EQ(refused.err, c.err);
        EXPECT_EQ(listed().size(), 2);
    }
    EXPECT_EQ(ok({"apply", empty, "--dry-run"}),
              "remove operation 1\nremove operation 2, closing its live sessions\n"
              "Dry run: nothing was changed.\n");

    // The running row stays with its session; the stopped twin goes.
    EXPECT_EQ(ok({"apply", wanted}),
              "remove operation 1\nkeep   operation 2 (entry 1)\nApplied.\n");
    ASSERT_EQ(listed().size(), 1);
    EXPECT_EQ(statusOf(1).value(key("state")).toString(), QStringLiteral("started"));
    const std::string ping = "kept";
    ASSERT_TRUE(sendAll(session, ping.data(), ping.size()));
    EXPECT_EQ(test::receiveExactly(session, ping.size()), ping);

    EXPECT_EQ(ok({"remove", "1", "--yes"}), "Removed operation 1.\n");
    EXPECT_TRUE(test::peerClosed(session));

    stopProgram(*zavrin, programOutput);
}

// zavrinctl's edit of a UDP operation that keeps its listener takes effect in place: its live
// session goes on without --yes, and the next connector meets the new session limit.
TEST_F(ControlSocketEndToEnd, AnEditThatKeepsTheListenerKeepsTheSessionsAndLimitsTheNextOne) {
    const std::unique_ptr<test::ChildProcess> zavrin =
        startProgram(program, world.file("output.txt"));
    const auto programOutput = [&] { return test::readFile(world.file("output.txt")); };
    ASSERT_TRUE(test::waitFor([&] { return answers(); }, 60s)) << programOutput();
    uint16_t remotePort = 0;
    Socket remote = test::bindUdp(&remotePort);
    test::setReceiveTimeout(remote, 10s);
    uint16_t port = 0;
    test::bindUdp(&port).close();
    ok({"add", "udp", "--local-ip", "127.0.0.1", "--local-port", std::to_string(port), "--remote",
        "127.0.0.1:" + std::to_string(remotePort), "--max-sessions", "2"});
    ok({"start", "1"});

    uint16_t firstPort = 0;
    Socket first = test::bindUdp(&firstPort);
    ASSERT_TRUE(first.connect({test::loopback(), port}).ok());
    test::setReceiveTimeout(first, 10s);
    const auto exchange = [&](const std::string& text) {
        if (first.send(text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return std::string();
        char buffer[256];
        SocketAddress session;
        const ssize_t got = remote.receiveFrom(buffer, sizeof buffer, &session);
        if (got <= 0 || remote.sendTo(buffer, static_cast<size_t>(got), session) != got)
            return std::string();
        const ssize_t back = first.receive(buffer, sizeof buffer);
        return back > 0 ? std::string(buffer, static_cast<size_t>(back)) : std::string();
    };
    ASSERT_EQ(exchange("before"), "before");
    ASSERT_TRUE(
        test::waitFor([&] { return statusOf(1).value(key("activeSessions")).toInt() == 1; }, 20s));

    EXPECT_EQ(ok({"edit", "1", "--max-sessions", "1"}), "Changed operation 1.\n");
    EXPECT_EQ(exchange("after"), "after") << "the live session went on";
    Socket second = test::connectedUdp(port);
    ASSERT_EQ(second.send("refused", 7), 7);
    EXPECT_TRUE(test::waitFor(
        [&] {
            return statusOf(1)
                       .value(key("refusals"))
                       .toObject()
                       .value(key("tooManySessions"))
                       .toInt() == 1;
        },
        20s));
    EXPECT_EQ(listed().at(0).toObject().value(key("maxSessions")).toInt(), 1);
    EXPECT_EQ(statusOf(1).value(key("state")).toString(), QStringLiteral("started"));
    EXPECT_EQ(saved().at(0).running, true);

    stopProgram(*zavrin, programOutput);
}

// The same for a TCP operation: the live session keeps relaying after the edit, the next
// connector is refused by the new limit, and the operation never stopped.
TEST_F(ControlSocketEndToEnd, AnEditOfATcpLimitKeepsTheLiveSessionAndRefusesTheNextConnector) {
    test::EchoServer echo;
    const std::unique_ptr<test::ChildProcess> zavrin =
        startProgram(program, world.file("output.txt"));
    const auto programOutput = [&] { return test::readFile(world.file("output.txt")); };
    ASSERT_TRUE(test::waitFor([&] { return answers(); }, 60s)) << programOutput();
    const uint16_t port = test::unusedTcpPort();
    ok({"add", "tcp", "--local-ip", "127.0.0.1", "--local-port", std::to_string(port), "--remote",
        "127.0.0.1:" + std::to_string(echo.port()), "--max-sessions", "2"});
    ok({"start", "1"});

    Socket first = test::connectTcp(port);
    ASSERT_TRUE(first.valid());
    test::setReceiveTimeout(first, 10s);
    const auto echoed = [&](const std::string& text) {
        return sendAll(first, text.data(), text.size()) &&
               test::receiveExactly(first, text.size()) == text;
    };
    ASSERT_TRUE(echoed("before"));
    ASSERT_TRUE(
        test::waitFor([&] { return statusOf(1).value(key("activeSessions")).toInt() == 1; }, 20s));

    EXPECT_EQ(ok({"edit", "1", "--max-sessions", "1"}), "Changed operation 1.\n");
    EXPECT_TRUE(echoed("after")) << "the live session went on";
    Socket second = test::connectTcp(port);
    ASSERT_TRUE(second.valid());
    EXPECT_TRUE(test::peerClosed(second)) << "the second connector was refused";
    EXPECT_TRUE(test::waitFor(
        [&] {
            return statusOf(1)
                       .value(key("refusals"))
                       .toObject()
                       .value(key("tooManySessions"))
                       .toInt() == 1;
        },
        20s));
    EXPECT_TRUE(echoed("still")) << "the live session is still there";
    EXPECT_EQ(statusOf(1).value(key("activeSessions")).toInt(), 1);
    EXPECT_EQ(listed().at(0).toObject().value(key("maxSessions")).toInt(), 1);
    EXPECT_EQ(statusOf(1).value(key("state")).toString(), QStringLiteral("started"));

    stopProgram(*zavrin, programOutput);
}

// A session setup that the remote host refuses keeps the system's reason: status shows it
// beside the operation, in the answer and in the table.
TEST_F(ControlSocketEndToEnd, StatusShowsWhyTheLastSessionSetupFailed) {
    const std::unique_ptr<test::ChildProcess> zavrin =
        startProgram(program, world.file("output.txt"));
    const auto programOutput = [&] { return test::readFile(world.file("output.txt")); };
    ASSERT_TRUE(test::waitFor([&] { return answers(); }, 60s)) << programOutput();
    const uint16_t port = test::unusedTcpPort();
    ok({"add", "tcp", "--local-ip", "127.0.0.1", "--local-port", std::to_string(port), "--remote",
        "127.0.0.1:" + std::to_string(test::unusedTcpPort())});
    ok({"start", "1"});
    EXPECT_FALSE(statusOf(1).contains(key("setupError")));

    Socket connector = test::connectTcp(port);
    ASSERT_TRUE(connector.valid());
    EXPECT_TRUE(test::peerClosed(connector));
    EXPECT_TRUE(test::waitFor(
        [&] {
            return statusOf(1).value(key("setupError")).toString() ==
                   QStringLiteral("Connection refused");
        },
        20s));
    EXPECT_NE(ok({"status"})
                  .find("Operation 1: the last session setup failed (Connection "
                        "refused)\n"),
              std::string::npos);

    stopProgram(*zavrin, programOutput);
}

// The whole configuration as text: what export --all writes of one program, applied onto a
// fresh one, makes it equal (its rows started as marked, its logging and miscellaneous settings
// set), also for 400 operations, which no longer fit the 64 KiB the socket once took.
TEST_F(ControlSocketEndToEnd, ExportAllAppliedOntoAFreshProgramGivesTheSameExportAll) {
    test::EchoServer echo;
    {
        AppSettings settings;
        settings.language = languageEnglish;
        applyDefaultSettings(settings);
        settings.showBitsPerSecond = false;
        settings.minimizeOnClose = true;
        ASSERT_TRUE(saveSettings(settings, settingsFile));
    }
    std::unique_ptr<test::ChildProcess> zavrin = startProgram(program, world.file("output.txt"));
    const auto programOutput = [&] { return test::readFile(world.file("output.txt")); };
    ASSERT_TRUE(test::waitFor([&] { return answers(); }, 60s)) << programOutput();
    const std::string remote = "127.0.0.1:" + std::to_string(echo.port());
    const uint16_t running = test::unusedTcpPort();
    ok({"add", "tcp", "--local-port", std::to_string(test::unusedTcpPort()), "--local-ip",
        "127.0.0.1", "--remote", remote, "--max-sessions", "7"});
    ok({"add", "tcp", "--local-port", std::to_string(running), "--local-ip", "127.0.0.1",
        "--remote", remote});
    ok({"start", "1"});
    ok({"logging", "--on", "--file", world.file("events.txt"), "--interval", "2"});
    const std::string whole = ok({"export", "--all"});
    const QJsonObject exported = jsonOf(whole);
    ASSERT_EQ(exported.value(key("operations")).toArray().size(), 2);
    EXPECT_TRUE(
        exported.value(key("operations")).toArray()[0].toObject().value(key("running")).toBool());

    // A fresh program: the first one gone, its settings file made anew.
    ::kill(zavrin->pid(), SIGTERM);
    ASSERT_EQ(zavrin->waitForExit(30s), std::optional<int>(0)) << programOutput();
    prepareSettings(settingsFile);
    zavrin = startProgram(program, world.file("output.txt"));
    ASSERT_TRUE(test::waitFor([&] { return answers(); }, 60s)) << programOutput();
    const std::string wholeFile = world.file("whole.json");
    test::writeFile(wholeFile, whole);
    world.handOver();
    EXPECT_EQ(ok({"apply", wholeFile}), "add    entry 1\n"
                                        "add    entry 2\n"
                                        "start  entry 1\n"
                                        "set    the logging settings\n"
                                        "set    the miscellaneous settings\n"
                                        "Applied.\n");
    EXPECT_EQ(ok({"export", "--all"}), whole);
    EXPECT_TRUE(test::echoesThrough(running, "applied")) << "the marked row runs";

    // 400 operations, 2 of them running, in one request of some 150 KB.
    QJsonArray many;
    for (int i = 0; i < 400; ++i) {
        QJsonObject entry = exported.value(key("operations")).toArray()[1].toObject();
        entry.insert(key("localPort"), 30000 + i);
        entry.insert(key("running"), false);
        many.append(entry);
    }
    many[0] = exported.value(key("operations")).toArray()[0];
    QJsonObject bigger = exported;
    bigger.insert(key("operations"), many);
    const std::string manyFile = world.file("many.json");
    test::writeFile(manyFile, QJsonDocument(bigger).toJson().toStdString());
    ASSERT_GT(test::readFile(manyFile).size(), size_t{64} * 1024);
    world.handOver();
    ok({"apply", manyFile});
    EXPECT_EQ(jsonOf(ok({"export", "--all"})), bigger);
    EXPECT_EQ(okJson({"list"}).value(key("operations")).toArray().size(), 400);

    stopProgram(*zavrin, programOutput);
}

TEST_F(ControlSocketEndToEnd, AServiceFromNothingTakesCommandsAndKeepsThemWhenKilled) {
    test::EchoServer echo;
    ASSERT_TRUE(std::filesystem::remove(settingsFile));
    test::NotifySocket notify(world.file("notify"));
    ASSERT_TRUE(notify.bound());
    std::unique_ptr<test::ChildProcess> service = startService(notify, world.file("service.txt"));
    const auto serviceOutput = [&] { return test::readFile(world.file("service.txt")); };
    ASSERT_TRUE(notify.waitFor("READY=1")) << serviceOutput();
    ASSERT_TRUE(test::waitFor([&] { return answers(); }, 60s)) << serviceOutput();

    const uint16_t port = test::unusedTcpPort();
    EXPECT_EQ(ok({"add", "tcp", "--local-port", std::to_string(port), "--local-ip", "127.0.0.1",
                  "--remote", "127.0.0.1:" + std::to_string(echo.port())}),
              "Added operation 1.\n");
    EXPECT_EQ(ok({"start", "1"}), "Operation 1: Started\n");
    EXPECT_TRUE(test::echoesThrough(port, "through the service"));

    // Killed: no close sequence runs, yet the change was saved when it was made.
    ::kill(service->pid(), SIGKILL);
    EXPECT_EQ(service->waitForExit(30s), std::optional<int>(128 + SIGKILL));
    EXPECT_TRUE(test::fileExists(socketPath)) << "a killed program leaves its socket file";
    const std::vector<Saved> kept = saved();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].localPort, port);
    EXPECT_TRUE(kept[0].running);
    EXPECT_EQ(ctl({"status"}).code, 3) << "nobody answers at the socket file left behind";

    // The next start takes the socket file over and restarts the operation.
    test::NotifySocket again(world.file("notify-again"));
    ASSERT_TRUE(again.bound());
    service = startService(again, world.file("service-again.txt"));
    ASSERT_TRUE(again.waitFor("READY=1")) << test::readFile(world.file("service-again.txt"));
    ASSERT_TRUE(test::waitFor([&] { return answers(); }, 60s))
        << test::readFile(world.file("service-again.txt"));
    EXPECT_TRUE(test::waitFor([&] { return test::echoesThrough(port, "restarted"); }, 30s));
    EXPECT_EQ(
        okJson({"status"}).value(key("operations")).toArray().at(0).toObject().value(key("state")),
        QStringLiteral("started"));

    ::kill(service->pid(), SIGTERM);
    EXPECT_TRUE(again.waitFor("STOPPING=1"));
    EXPECT_EQ(service->waitForExit(60s), std::optional<int>(0));
    EXPECT_FALSE(test::fileExists(socketPath));
}

// Set in the environment of the copy of this test that runs inside a network namespace.
constexpr const char* insideNamespace = "ZAVRIN_TEST_INSIDE_NETNS";

bool shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs the current test again inside a network namespace of its own, as root; skips or fails
// as it did there.
void runInsideNetworkNamespace() {
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable)
        environment.emplace_back(*variable);
    environment.push_back(std::string(insideNamespace) + "=1");
    test::TemporaryDirectory folder;
    const Outcome outcome = test::runToEnd(
        {"/usr/bin/unshare", "--net", "--", std::string(self, static_cast<size_t>(length)),
         std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()},
        environment, folder.file("out"), folder.file("err"), 240s, test::ChildRights::Kept);
    if (outcome.out.find("[  SKIPPED ]") != std::string::npos)
        GTEST_SKIP() << "inside the namespace: " << outcome.out;
    EXPECT_EQ(outcome.code, 0) << outcome.out << outcome.err;
    EXPECT_NE(outcome.out.find("[  PASSED  ] 1 test"), std::string::npos) << outcome.out;
}

// An operation meant to run whose address is not up yet when the service starts (as at boot,
// before the network is online) waits, and starts by itself once the address is added; a stop
// of the service in between keeps its mark, a stop by command clears it. Inside a network
// namespace of the test's own, whose loopback gets the address late.
TEST_F(ControlSocketEndToEnd, AnOperationWhoseAddressComesLateStartsByItself) {
    if (!std::getenv(insideNamespace)) {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root for a network namespace of its own";
        if (::access("/usr/bin/unshare", X_OK) != 0 || !shell("ip -V"))
            GTEST_SKIP() << "needs unshare and ip to make a network namespace";
        runInsideNetworkNamespace();
        return;
    }
    if (!shell("ip link set lo up"))
        GTEST_SKIP() << "cannot set up the namespace's loopback";
    const std::string lateAddress = "10.200.0.1";
    test::EchoServer echo;
    {
        AppSettings settings;
        settings.language = languageEnglish;
        applyDefaultSettings(settings);
        auto record = std::make_unique<ForwardingOperation>();
        record->localInterfaceText = lateAddress;
        ASSERT_TRUE(parseDottedQuad(lateAddress, &record->localAddress));
        record->localPort = 8080;
        record->remoteHost = "127.0.0.1";
        record->remotePort = echo.port();
        record->storedRunning = true;
        settings.operations.push_back(std::move(record));
        ASSERT_TRUE(saveSettings(settings, settingsFile));
    }
    const auto state = [&] {
        return okJson({"status"}).value(key("operations")).toArray().at(0).toObject();
    };
    const auto runService = [&](const std::string& name) {
        auto notify = std::make_unique<test::NotifySocket>(world.file("notify-" + name));
        EXPECT_TRUE(notify->bound());
        auto service = startService(*notify, world.file(name));
        EXPECT_TRUE(notify->waitFor("READY=1")) << test::readFile(world.file(name));
        EXPECT_TRUE(test::waitFor([&] { return answers(); }, 60s))
            << test::readFile(world.file(name));
        return std::make_pair(std::move(notify), std::move(service));
    };
    const auto stopService = [&](std::unique_ptr<test::ChildProcess>& service) {
        ::kill(service->pid(), SIGTERM);
        EXPECT_EQ(service->waitForExit(60s), std::optional<int>(0));
    };

    auto [notify, service] = runService("first.txt");
    QJsonObject row = state();
    EXPECT_EQ(row.value(key("state")).toString(), QStringLiteral("waiting"));
    EXPECT_EQ(row.value(key("status")).toString(), QStringLiteral("Error starting"));
    EXPECT_EQ(row.value(key("reason")).toString(),
              QStringLiteral("Cannot assign requested address"));
    EXPECT_NE(ok({"metrics"})
                  .find("zavrin_operation_waiting{protocol=\"tcp\",local_address=\"" + lateAddress +
                        "\",local_port=\"8080\"} 1\n"),
              std::string::npos);
    // The service stops before the address comes: the operation stays marked.
    stopService(service);
    ASSERT_EQ(saved().size(), 1u);
    EXPECT_TRUE(saved()[0].running) << "a failed start lost the mark";

    auto [notifyAgain, serviceAgain] = runService("second.txt");
    EXPECT_EQ(state().value(key("state")).toString(), QStringLiteral("waiting"));
    ASSERT_TRUE(shell("ip addr add " + lateAddress + "/32 dev lo"));
    EXPECT_TRUE(test::waitFor(
        [&] { return state().value(key("state")).toString() == QStringLiteral("started"); },
        4 * std::chrono::milliseconds(5000) + 10s));
    Socket client = Socket::tcp();
    uint32_t address = 0;
    ASSERT_TRUE(parseDottedQuad(lateAddress, &address));
    ASSERT_TRUE(client.connect({address, 8080}).ok());
    const std::string ping = "came late";
    ASSERT_TRUE(sendAll(client, ping.data(), ping.size()));
    test::setReceiveTimeout(client, 10s);
    EXPECT_EQ(test::receiveExactly(client, ping.size()), ping);
    client = Socket();
    // The journal: one line at the failure, one when it started, none for each retry.
    const std::string journal = test::readFile(world.file("second.txt"));
    const std::string operation = "zavrin: operation TCP " + lateAddress +
                                  ":8080 -> 127.0.0.1:" + std::to_string(echo.port());
    EXPECT_NE(journal.find(operation + " failed to start (Cannot assign requested address)"),
              std::string::npos)
        << journal;
    EXPECT_NE(journal.find(operation + " started\n"), std::string::npos) << journal;
    EXPECT_EQ(journal.find("failed to start"), journal.rfind("failed to start")) << journal;

    // A stop by command clears the mark, also of a row that waits.
    ok({"stop", "1"});
    ASSERT_TRUE(shell("ip addr del " + lateAddress + "/32 dev lo"));
    const Outcome restart = ctl({"start", "1"});
    EXPECT_EQ(restart.code, 1) << restart.err;
    EXPECT_EQ(state().value(key("state")).toString(), QStringLiteral("waiting"));
    EXPECT_EQ(ctl({"stop", "1"}).err,
              "zavrinctl: operation 1 was waiting to start; it is no longer tried\n");
    EXPECT_EQ(state().value(key("state")).toString(), QStringLiteral("errorStarting"));
    stopService(serviceAgain);
    EXPECT_FALSE(saved()[0].running);
}

} // namespace
} // namespace zavrin
