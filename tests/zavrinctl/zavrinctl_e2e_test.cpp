// The built zavrinctl as a script runs it: a child process in a world of its own, on settings
// files and against a stand-in for the running program's control socket.
#include "control/offline_settings.h"
#include "platform/file_lock.h"
#include "storage/settings_file.h"
#include "support/child_process.h"
#include "support/fake_control_server.h"
#include "support/prometheus_text.h"
#include "support/test_support.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

using namespace std::chrono_literals;

using Outcome = test::ProgramOutcome;

size_t lineCount(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

QJsonObject jsonOf(const std::string& text) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

class ZavrinctlTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(world.file("bin"));
        test::copyFile(ZAVRINCTL_EXECUTABLE, program);
        // Two rows: 1 (top) forwards 8002, 2 forwards 8001.
        AppSettings settings;
        for (uint16_t port : {8001, 8002}) {
            auto record = std::make_unique<ForwardingOperation>();
            record->localPort = port;
            record->remoteHost = "127.0.0.1";
            record->remotePort = 80;
            settings.operations.push_back(std::move(record));
        }
        ASSERT_TRUE(saveSettings(settings, settingsFile));
    }

    Outcome run(const std::vector<std::string>& arguments) {
        world.handOver();
        std::vector<std::string> command{program};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return test::runToEnd(command, world.environment(), output.file("out"), output.file("err"));
    }

    std::string file(const std::string& name, const std::string& content) {
        const std::string path = world.file(name);
        test::writeFile(path, content);
        return path;
    }

    test::ChildWorld world;
    test::TemporaryDirectory output;
    std::string program = world.file("bin/zavrinctl");
    std::string settingsFile = world.file("settings.QKX");
};

TEST_F(ZavrinctlTest, EachBadArgumentGetsOneLineNamingItAndExitCodeTwo) {
    const std::string s = settingsFile;
    const std::string missing = world.file("missing.json");
    const std::string notJson = file("not.json", "{\"operations\": [");
    const std::string badOperation =
        file("bad.json", R"({"operations": [{"protocol": 6, "localPort": 0,
                             "remoteHost": "127.0.0.1", "remotePort": 80}]})");
    const std::string wrongShape = file("shape.json", R"([{"localPort": 1}])");
    const std::string twice =
        file("twice.json", R"({"operations": [{"localPort": 8080, "localPort": 0}]})");
    const std::string comments = file("comments.conf", "# nothing\nlogcommon\n");
    const std::string badRule = file("bad.conf", "# rules\n0.0.0.0 70000 127.0.0.1 80\n");
    const std::vector<std::string> local = {"--local-port", "8080"};
    const auto add = [&](std::vector<std::string> more) {
        std::vector<std::string> arguments{"add", "tcp", "--settings", s};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    };
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    };
    const Case cases[] = {
        {{}, "zavrinctl: no command given (see zavrinctl --help)"},
        {{"frobnicate"}, "zavrinctl: unknown command 'frobnicate' (see zavrinctl --help)"},
        {{"list", "--frob"}, "zavrinctl: unknown option --frob (see zavrinctl --help)"},
        {{"list", "--settings", s, "extra"}, "zavrinctl: list: unexpected argument 'extra'"},
        {{"list", "--settings"}, "zavrinctl: --settings needs a value"},
        {{"list", "--json=yes"}, "zavrinctl: --json takes no value"},
        {{"list", "--settings="}, "zavrinctl: --settings: the path is empty"},
        {{"list", "--timeout", "0"},
         "zavrinctl: --timeout: '0' is not a number of seconds from 1 to 3600"},
        {{"list", "--settings", s, "--socket", s},
         "zavrinctl: --settings and --socket exclude each other"},
        {{"list", "--settings", s, "--settings", s}, "zavrinctl: --settings is given twice"},
        {{"list", "--local-port", "1"}, "zavrinctl: list takes no option --local-port"},
        {{"service-unit", "--settings", s},
         "zavrinctl: --settings: service-unit takes no settings file"},
        {{"add"}, "zavrinctl: add: missing argument (see zavrinctl --help)"},
        {{"add", "sctp", "--settings", s}, "zavrinctl: add: 'sctp' is not tcp or udp"},
        {add({"--remote", "127.0.0.1:80"}), "zavrinctl: add needs --local-port N"},
        {add(local), "zavrinctl: add needs --remote HOST:PORT or --bounce --remote-port N"},
        {add({"--local-port", "abc", "--remote", "127.0.0.1:80"}),
         "zavrinctl: --local-port: 'abc' is not a whole number"},
        {add({"--local-port", "99999999999", "--remote", "127.0.0.1:80"}),
         "zavrinctl: --local-port: '99999999999' is not a whole number"},
        {add({"--local-port", "0", "--remote", "127.0.0.1:80"}),
         "zavrinctl: add: --local-port: The local port must be between 1 and 65535."},
        {add({"--local-port", "65536", "--remote", "127.0.0.1:80"}),
         "zavrinctl: add: --local-port: The local port must be between 1 and 65535."},
        {add({"--local-port", "80", "--remote", "127.0.0.1"}),
         "zavrinctl: --remote: '127.0.0.1' is not HOST:PORT"},
        {add({"--local-port", "80", "--remote", "127.0.0.1:0"}),
         "zavrinctl: add: --remote: The remote port must be between 1 and 65535."},
        {add({"--local-port", "80", "--remote", "nosuch.invalid:80"}),
         "zavrinctl: add: --remote: Unable to resolve host name: nosuch.invalid"},
        {add({"--local-port", "80", "--remote", ":80"}),
         "zavrinctl: add: --remote: Can not resolve NULL host name."},
        {add({"--local-port", "80", "--remote", "[::1]:80"}),
         "zavrinctl: --remote: '[::1]:80': IPv6 addresses are not supported"},
        {add({"--local-port", "80", "--remote", "::1:80"}),
         "zavrinctl: --remote: '::1:80': IPv6 addresses are not supported"},
        {add({"--local-port", "80", "--remote", "h:80", "--local-ip", "fe80::1"}),
         "zavrinctl: --local-ip: 'fe80::1': IPv6 addresses are not supported"},
        {{"metrics", "--listen", "80000"},
         "zavrinctl: --listen: '80000' is not PORT or ADDRESS:PORT (a dotted quad, a port 1 to "
         "65535)"},
        {{"metrics", "--listen", "localhost:9100"},
         "zavrinctl: --listen: 'localhost:9100' is not PORT or ADDRESS:PORT (a dotted quad, a "
         "port 1 to 65535)"},
        {{"list", "--listen", "9100"}, "zavrinctl: list takes no option --listen"},
        {add({"--local-port", "80", "--bounce"}), "zavrinctl: --bounce needs --remote-port N"},
        {add({"--local-port", "80", "--bounce", "--remote", "h:1"}),
         "zavrinctl: --remote and --bounce exclude each other (--bounce takes --remote-port)"},
        {add({"--local-port", "80", "--remote", "h:1", "--remote-port", "2"}),
         "zavrinctl: --remote and --remote-port exclude each other (--remote takes HOST:PORT)"},
        {add({"--local-port", "80", "--bounce", "--remote-port", "70000"}),
         "zavrinctl: add: --remote-port: The remote port must be between 1 and 65535."},
        {{"add", "udp", "--settings", s, "--local-port", "80", "--bounce", "--remote-port", "53",
          "--udp-timeout", "999"},
         "zavrinctl: add: --udp-timeout: Minimum valid UDP session inactivity timeout is 1000."},
        {add({"--local-port", "0", "--remote", "h:0", "--max-sessions", "0"}),
         "zavrinctl: add: --max-sessions: Maximum simultaneous sessions must not be zero."},
        {add({"--local-port", "80", "--remote", "127.0.0.1:80", "--max-sessions", "-3"}),
         "zavrinctl: --max-sessions: '-3' is below 1: give the most simultaneous sessions, 1 or "
         "more"},
        {{"edit", "1", "--settings", s, "--max-sessions", "-1"},
         "zavrinctl: --max-sessions: '-1' is below 1: give the most simultaneous sessions, 1 or "
         "more"},
        {add({"--local-port", "80", "--remote", "http://127.0.0.1:80"}),
         "zavrinctl: --remote: 'http://127.0.0.1:80' is not HOST:PORT: give the host without a "
         "scheme such as http://"},
        {add({"--local-port", "80", "--remote", " 127.0.0.1:80"}),
         "zavrinctl: --remote: ' 127.0.0.1:80' is not HOST:PORT: it holds a blank"},
        {add({"--local-port", "80", "--remote", "127.0.0.1:80 "}),
         "zavrinctl: --remote: '127.0.0.1:80 ' is not HOST:PORT: it holds a blank"},
        {add({"--local-port", "80", "--remote", "127.0.0.1:80", "--udp-timeout", "5000"}),
         "zavrinctl: add: --udp-timeout: a TCP operation has no inactivity timeout; it is for UDP "
         "operations"},
        {add({"--local-port", "80", "--remote", "127.0.0.1:80", "--icmp"}),
         "zavrinctl: add: --icmp: a TCP operation relays no ICMP errors; it is for UDP "
         "operations"},
        {{"edit", "1", "--settings", s, "--udp-timeout", "5000"},
         "zavrinctl: edit: --udp-timeout: a TCP operation has no inactivity timeout; it is for "
         "UDP operations"},
        {{"edit", "1", "--settings", s},
         "zavrinctl: edit: nothing to change: give the values to change (see zavrinctl edit "
         "--help)"},
        {{"edit", "1", "--settings", s, "--yes"},
         "zavrinctl: edit: nothing to change: give the values to change (see zavrinctl edit "
         "--help)"},
        {{"logging", "--settings", s, "--format", ""},
         "zavrinctl: --format: the entry format is empty, so every log line would be empty"},
        {add({"--local-port", "80", "--remote", "127.0.0.1:80", "--local-ip", "nosuch.invalid"}),
         "zavrinctl: add: --local-ip: Unable to resolve host name: nosuch.invalid"},
        {add({"--local-port", "80", "--remote", "127.0.0.1:80", "--allow", "10.0.0"}),
         "zavrinctl: --allow: '10.0.0' is not an address or a range A-B of dotted quads"},
        {add({"--local-port", "80", "--remote", "127.0.0.1:80", "--block", "0.0.0.0-10.0.0.1"}),
         "zavrinctl: add: --block: The IP address range must not contain a NULL IP."},
        {add({"--local-port", "80", "--remote", "127.0.0.1:80", "--icmp", "--no-icmp"}),
         "zavrinctl: --icmp and --no-icmp exclude each other"},
        {add({"--local-port", "80", "--remote", "127.0.0.1:80", "--yes"}),
         "zavrinctl: add takes no option --yes"},
        {{"edit"}, "zavrinctl: edit: missing argument (see zavrinctl --help)"},
        {{"edit", "x", "--settings", s}, "zavrinctl: edit: 'x' is not an operation number"},
        {{"edit", "0", "--settings", s}, "zavrinctl: edit: '0' is not an operation number"},
        {{"edit", "1", "ftp", "--settings", s}, "zavrinctl: edit: 'ftp' is not tcp or udp"},
        {{"edit", "3", "--settings", s, "--max-sessions", "5"},
         "zavrinctl: edit: there is no operation 3 (1 to 2)"},
        {{"edit", "1", "--settings", s, "--max-sessions", "0"},
         "zavrinctl: edit: --max-sessions: Maximum simultaneous sessions must not be zero."},
        {{"edit", "2", "udp", "--settings", s, "--udp-timeout", "10"},
         "zavrinctl: edit: --udp-timeout: Minimum valid UDP session inactivity timeout is 1000."},
        {{"remove", "--settings", s}, "zavrinctl: remove: missing argument (see zavrinctl --help)"},
        {{"remove", "-1", "--settings", s}, "zavrinctl: unknown option -1 (see zavrinctl --help)"},
        {{"remove", "1", "2", "--settings", s}, "zavrinctl: remove: unexpected argument '2'"},
        {{"remove", "9", "--settings", s}, "zavrinctl: remove: there is no operation 9 (1 to 2)"},
        {{"start"}, "zavrinctl: start: missing argument (see zavrinctl --help)"},
        {{"start", "one"}, "zavrinctl: start: 'one' is not an operation number"},
        {{"stop", "1", "--bounce"}, "zavrinctl: stop takes no option --bounce"},
        {{"sessions", "x"}, "zavrinctl: sessions: 'x' is not an operation number"},
        {{"disconnect", "1"}, "zavrinctl: disconnect: missing argument (see zavrinctl --help)"},
        {{"disconnect", "1", "1.2.3.4"},
         "zavrinctl: disconnect: '1.2.3.4' is not a connector CONNECTOR_IP:PORT (a dotted quad, "
         "a port 1 to 65535)"},
        {{"disconnect", "x", "1.2.3.4:5"}, "zavrinctl: disconnect: 'x' is not an operation number"},
        {{"metrics", "now"}, "zavrinctl: metrics: unexpected argument 'now'"},
        {{"export", "--settings", s, "all"}, "zavrinctl: export: unexpected argument 'all'"},
        {{"import", "--settings", s}, "zavrinctl: import: missing argument (see zavrinctl --help)"},
        {{"import", missing, "--settings", s},
         "zavrinctl: import " + missing + ": No such file or directory"},
        {{"import", world.path(), "--settings", s},
         "zavrinctl: import " + world.path() + ": not a regular file"},
        {{"import", notJson, "--settings", s},
         "zavrinctl: import " + notJson + ": not JSON: unterminated array at byte 16"},
        {{"import", wrongShape, "--settings", s},
         "zavrinctl: import " + wrongShape +
             ": not an export file: it must be {\"operations\": [...]}, with \"logging\" and "
             "\"miscellaneous\" beside it as export --all writes them"},
        {{"import", badOperation, "--settings", s},
         "zavrinctl: import " + badOperation +
             ": operation 1 (localPort): The local port must be between 1 and 65535."},
        {{"import", badOperation, "--settings", s, "--dry-run"},
         "zavrinctl: import " + badOperation +
             ": operation 1 (localPort): The local port must be between 1 and 65535."},
        {{"apply", "--settings", s}, "zavrinctl: apply: missing argument (see zavrinctl --help)"},
        {{"apply", badOperation, "--settings", s},
         "zavrinctl: apply " + badOperation +
             ": operation 1 (localPort): The local port must be between 1 and 65535."},
        {{"apply", notJson, "--settings", s, "--dry-run"},
         "zavrinctl: apply " + notJson + ": not JSON: unterminated array at byte 16"},
        {{"list", "--dry-run"}, "zavrinctl: list takes no option --dry-run"},
        {{"add", "tcp", "--on"}, "zavrinctl: add takes no option --on"},
        {{"logging", "--yes"}, "zavrinctl: logging takes no option --yes"},
        {{"logging", "extra"}, "zavrinctl: logging: unexpected argument 'extra'"},
        {{"logging", "--settings", s, "--on", "--off"},
         "zavrinctl: --on and --off exclude each other"},
        {{"logging", "--settings", s, "--skip-blocked", "--log-blocked"},
         "zavrinctl: --skip-blocked and --log-blocked exclude each other"},
        {{"logging", "--settings", s, "--interval", "ten"},
         "zavrinctl: --interval: 'ten' is not a whole number of seconds"},
        {{"logging", "--settings", s, "--on"},
         "zavrinctl: logging: --file: The file path entered in not valid."},
        {{"logging", "--settings", s, "--on", "--file", "  "},
         "zavrinctl: logging: --file: The file path entered in not valid."},
        {{"logging", "--settings", s, "--on", "--file", "/tmp/z.txt", "--interval", "0"},
         "zavrinctl: logging: --interval: The update interval must not be zero."},
        {{"import", twice, "--settings", s},
         "zavrinctl: import " + twice + ": \"localPort\" is given twice in one object"},
        {{"import-rinetd", comments, "--settings", s},
         "zavrinctl: import-rinetd " + comments + ": no forwarding rule to import"},
        {{"import-rinetd", badRule, "--settings", s},
         "zavrinctl: import-rinetd " + badRule +
             ": line 2 (localPort): The local port must be between 1 and 65535."},
    };
    world.handOver();
    const std::string before = test::readFile(s);
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& argument : c.arguments)
            trace += "[" + argument + "] ";
        SCOPED_TRACE(trace);
        const Outcome result = run(c.arguments);
        EXPECT_EQ(result.code, 2);
        EXPECT_EQ(result.out, "");
        if (c.arguments.size() > 1 && c.arguments[0] == "import-rinetd")
            EXPECT_EQ(result.err.substr(result.err.rfind('\n', result.err.size() - 2) + 1),
                      c.line + "\n");
        else
            EXPECT_EQ(result.err, c.line + "\n");
        EXPECT_EQ(test::readFile(s), before);
    }
}

TEST_F(ZavrinctlTest, WithJsonARefusalIsOneJsonObjectOnStandardOutput) {
    const Outcome parse = run({"add", "tcp", "--json", "--local-port", "x", "--remote", "h:1"});
    EXPECT_EQ(parse.code, 2);
    EXPECT_EQ(parse.err, "");
    EXPECT_EQ(lineCount(parse.out), 1u);
    const QJsonObject refused = jsonOf(parse.out);
    EXPECT_FALSE(refused.value(QLatin1StringView("ok")).toBool());
    EXPECT_EQ(refused.value(QLatin1StringView("exit")).toInt(), 2);
    EXPECT_EQ(refused.value(QLatin1StringView("error")).toString(),
              QStringLiteral("--local-port: 'x' is not a whole number"));

    const Outcome check = run({"add", "tcp", "--json", "--settings", settingsFile, "--local-port",
                               "80", "--remote", "127.0.0.1:0"});
    EXPECT_EQ(check.code, 2);
    const QJsonObject field = jsonOf(check.out);
    EXPECT_EQ(field.value(QLatin1StringView("field")).toString(), QStringLiteral("remotePort"));
    EXPECT_EQ(field.value(QLatin1StringView("title")).toString(),
              QStringLiteral("Invalid remote port"));
    EXPECT_EQ(field.value(QLatin1StringView("error")).toString(),
              QStringLiteral("The remote port must be between 1 and 65535."));
}

TEST_F(ZavrinctlTest, WithoutAProgramTheProgramsOwnCommandsEndWithCodeThree) {
    const std::vector<std::vector<std::string>> commands = {
        {"status"},  {"sessions"},   {"sessions", "1"}, {"disconnect", "1", "127.0.0.1:5000"},
        {"metrics"}, {"start", "1"}, {"stop", "1"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0]);
        const Outcome result = run(command);
        EXPECT_EQ(result.code, 3);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "zavrinctl: no program is running\n");
    }
    const std::string socket = world.file("tmp/nobody-here");
    const Outcome named = run({"list", "--socket", socket});
    EXPECT_EQ(named.code, 3);
    EXPECT_EQ(named.err, "zavrinctl: no program is running at " + socket + "\n");
}

TEST_F(ZavrinctlTest, AddEditAndRemoveChangeTheSettingsFile) {
    const std::string s = settingsFile;
    Outcome added =
        run({"add", "udp", "--settings", s, "--local-port", "5353", "--local-ip", "127.0.0.1",
             "--remote", "localhost:53", "--udp-timeout", "2000", "--icmp", "--allow",
             "10.0.0.9-10.0.0.1", "--allow", "10.0.0.1-10.0.0.9", "--block", "10.0.0.5"});
    ASSERT_EQ(added.code, 0) << added.err;
    EXPECT_EQ(added.out, "Added operation 1.\n");

    Outcome edited = run({"edit", "3", "--settings", s, "--bounce", "--remote-port", "8080",
                          "--max-sessions", "5", "--no-filters"});
    ASSERT_EQ(edited.code, 0) << edited.err;
    EXPECT_EQ(edited.out, "Changed operation 3.\n");

    Outcome removed = run({"remove", "2", "--settings", s});
    ASSERT_EQ(removed.code, 0) << removed.err;
    EXPECT_EQ(removed.out, "Removed operation 2.\n");

    const Outcome listed = run({"list", "--json", "--settings", s});
    ASSERT_EQ(listed.code, 0) << listed.err;
    const QJsonArray rows = jsonOf(listed.out).value(QLatin1StringView("operations")).toArray();
    ASSERT_EQ(rows.size(), 2);
    const QJsonObject udp = rows[0].toObject();
    EXPECT_EQ(udp.value(QLatin1StringView("number")).toInt(), 1);
    EXPECT_EQ(udp.value(QLatin1StringView("protocol")).toInt(), 17);
    EXPECT_EQ(udp.value(QLatin1StringView("localAddress")).toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(udp.value(QLatin1StringView("udpTimeoutMs")).toInt(), 2000);
    EXPECT_TRUE(udp.value(QLatin1StringView("forwardIcmp")).toBool());
    EXPECT_TRUE(udp.value(QLatin1StringView("applyFilters")).toBool());
    // Given twice, once the wrong way round: one range, as the filter dialog's Add keeps it.
    EXPECT_EQ(udp.value(QLatin1StringView("allowList")).toArray().size(), 1);
    const QJsonObject bounce = rows[1].toObject();
    EXPECT_EQ(bounce.value(QLatin1StringView("localPort")).toInt(), 8001);
    EXPECT_TRUE(bounce.value(QLatin1StringView("bounce")).toBool());
    EXPECT_EQ(bounce.value(QLatin1StringView("remotePort")).toInt(), 8080);
    EXPECT_EQ(bounce.value(QLatin1StringView("maxSessions")).toInt(), 5);
    EXPECT_EQ(bounce.value(QLatin1StringView("forwardTo")).toString(),
              QStringLiteral("~\\_Client_/~"));

    const Outcome table = run({"list", "--settings", s});
    ASSERT_EQ(table.code, 0);
    EXPECT_EQ(lineCount(table.out), 3u);
    EXPECT_NE(table.out.find("allow 10.0.0.1-10.0.0.9; block 10.0.0.5"), std::string::npos)
        << table.out;
}

TEST_F(ZavrinctlTest, ExportThenImportGivesTheSameOperations) {
    ASSERT_EQ(run({"add", "udp", "--settings", settingsFile, "--local-port", "5353", "--bounce",
                   "--remote-port", "53", "--block", "192.168.0.0-192.168.255.255"})
                  .code,
              0);
    const Outcome exported = run({"export", "--settings", settingsFile});
    ASSERT_EQ(exported.code, 0) << exported.err;
    const std::string exportFile = file("export.json", exported.out);
    const std::string copy = world.file("copy.QKX");
    const Outcome imported = run({"import", exportFile, "--settings", copy});
    ASSERT_EQ(imported.code, 0) << imported.err;
    EXPECT_EQ(imported.out, "Added 3 operations (1 to 3).\n");
    EXPECT_EQ(imported.err, "zavrinctl: created the settings file " + copy + " (English)\n");
    const Outcome again = run({"export", "--settings", copy});
    EXPECT_EQ(again.out, exported.out);
}

TEST_F(ZavrinctlTest, LoggingShowsAndChangesTheFilesLoggingSettings) {
    const Outcome shown = run({"logging", "--settings", settingsFile});
    ASSERT_EQ(shown.code, 0) << shown.err;
    EXPECT_EQ(shown.out.substr(0, shown.out.find('\n')), "Logging:      off");
    const std::string log = world.file("events.txt");
    const Outcome changed =
        run({"logging", "--settings", settingsFile, "--on", "--file", log, "--format", "%E %CIP",
             "--date-format", "%H24:%MN", "--interval", "3", "--skip-blocked", "--json"});
    ASSERT_EQ(changed.code, 0) << changed.err;
    const QJsonObject answer = jsonOf(changed.out).value(QLatin1StringView("logging")).toObject();
    EXPECT_TRUE(answer.value(QLatin1StringView("enabled")).toBool());
    EXPECT_EQ(answer.value(QLatin1StringView("logFilePath")).toString().toStdString(), log);

    AppSettings file;
    ASSERT_EQ(control::loadSettingsHeadless(file, settingsFile).status,
              control::HeadlessLoad::Status::Loaded);
    EXPECT_TRUE(file.logging.enabled.load());
    EXPECT_EQ(file.logging.logFilePath, log);
    EXPECT_EQ(file.logging.entryFormat, "%E %CIP");
    EXPECT_EQ(file.logging.dateTimeFormat, "%H24:%MN");
    EXPECT_EQ(file.logging.flushIntervalSeconds, 3u);
    EXPECT_TRUE(file.logging.skipBlocked.load());
    EXPECT_EQ(file.operations.size(), 2u) << "the operations are left alone";
    discardOperations(file);

    // Off, the dialog takes an interval of 0 and a blank path; on again, it refuses them.
    ASSERT_EQ(run({"logging", "--settings", settingsFile, "--off", "--interval", "0"}).code, 0);
    const Outcome refused = run({"logging", "--settings", settingsFile, "--on"});
    EXPECT_EQ(refused.code, 2);
    EXPECT_EQ(refused.err,
              "zavrinctl: logging: --interval: The update interval must not be zero.\n");
}

// Without a program zavrinctl only warns: the program that later writes the file may have
// other rights. A relative path is the working folder's.
TEST_F(ZavrinctlTest, LoggingWarnsOfALogFileThatCannotBeWrittenAndMakesRelativePathsWhole) {
    const std::string missing = world.file("missing/events.txt");
    const Outcome warned = run({"logging", "--settings", settingsFile, "--on", "--file", missing});
    EXPECT_EQ(warned.code, 0) << warned.err;
    EXPECT_EQ(warned.err, "zavrinctl: warning: the log file " + missing +
                              " cannot be written (folder " + world.file("missing") +
                              ": No such file or directory)\n");

    std::filesystem::create_directories(world.file("logs"));
    world.handOver();
    const Outcome relative = test::runToEnd(
        {"/bin/sh", "-c", "cd \"$1\" && exec \"$0\" logging --settings \"$2\" --file events.txt",
         program, world.file("logs"), settingsFile},
        world.environment(), output.file("out"), output.file("err"));
    EXPECT_EQ(relative.code, 0) << relative.err;
    EXPECT_EQ(relative.err, "");
    AppSettings file;
    ASSERT_EQ(control::loadSettingsHeadless(file, settingsFile).status,
              control::HeadlessLoad::Status::Loaded);
    EXPECT_EQ(file.logging.logFilePath, world.file("logs/events.txt"));
    discardOperations(file);
}

TEST_F(ZavrinctlTest, ApplyOnTheFileKeepsEditsRemovesAndAddsInTheFilesOrder) {
    // Rows: 1 forwards 8002, 2 forwards 8001. The file keeps 8001, changes 8002's sessions,
    // leaves a third row out and adds 9000 between them.
    ASSERT_EQ(run({"add", "udp", "--settings", settingsFile, "--local-port", "7000", "--remote",
                   "127.0.0.1:53"})
                  .code,
              0);
    const std::string entry = R"({"protocol": 6, "localPort": %1, "remoteHost": "127.0.0.1",
                                  "remotePort": 80%2})";
    const auto entryText = [&entry](int port, const std::string& more) {
        return QString::fromStdString(entry)
            .arg(port)
            .arg(QString::fromStdString(more))
            .toStdString();
    };
    const std::string wanted = file(
        "wanted.json", "{\"operations\": [" + entryText(8001, "") + ", " + entryText(9000, "") +
                           ", " + entryText(8002, ", \"maxSessions\": 7") + "]}");
    const std::string before = test::readFile(settingsFile);
    const Outcome plan = run({"apply", wanted, "--settings", settingsFile, "--dry-run"});
    ASSERT_EQ(plan.code, 0) << plan.err;
    EXPECT_EQ(plan.out, "remove operation 1\n"
                        "edit   operation 2 (entry 3)\n"
                        "keep   operation 3 (entry 1)\n"
                        "add    entry 2\n"
                        "Dry run: nothing was changed.\n");
    EXPECT_EQ(test::readFile(settingsFile), before);
    const Outcome checked = run({"import", wanted, "--settings", settingsFile, "--dry-run"});
    ASSERT_EQ(checked.code, 0) << checked.err;
    EXPECT_EQ(checked.out, "Checked 3 operations; nothing was added.\n");
    EXPECT_EQ(test::readFile(settingsFile), before);

    const Outcome applied = run({"apply", wanted, "--settings", settingsFile, "--json"});
    ASSERT_EQ(applied.code, 0) << applied.err;
    const QJsonArray numbers = jsonOf(applied.out).value(QLatin1StringView("numbers")).toArray();
    EXPECT_EQ(numbers, (QJsonArray{1, 2, 3}));
    const Outcome listed = run({"list", "--json", "--settings", settingsFile});
    const QJsonArray rows = jsonOf(listed.out).value(QLatin1StringView("operations")).toArray();
    ASSERT_EQ(rows.size(), 3);
    std::vector<int> ports;
    for (const QJsonValue& row : rows)
        ports.push_back(row.toObject().value(QLatin1StringView("localPort")).toInt());
    EXPECT_EQ(ports, (std::vector<int>{8001, 9000, 8002}));
    EXPECT_EQ(rows[2].toObject().value(QLatin1StringView("maxSessions")).toInt(), 7);

    // Applied again: every operation is kept, and the file stays as it is.
    const Outcome again = run({"apply", wanted, "--settings", settingsFile, "--dry-run"});
    EXPECT_EQ(again.out, "keep   operation 1 (entry 1)\n"
                         "keep   operation 2 (entry 2)\n"
                         "keep   operation 3 (entry 3)\n"
                         "Dry run: nothing was changed.\n");
    // Rows removed above and below a kept one: each removal finds its own row.
    const std::string middle =
        file("middle.json", "{\"operations\": [" + entryText(9000, "") + "]}");
    const Outcome trimmed = run({"apply", middle, "--settings", settingsFile});
    ASSERT_EQ(trimmed.code, 0) << trimmed.err;
    EXPECT_EQ(trimmed.out, "remove operation 1\nkeep   operation 2 (entry 1)\n"
                           "remove operation 3\nApplied.\n");
    const Outcome left = run({"list", "--json", "--settings", settingsFile});
    const QJsonArray leftRows = jsonOf(left.out).value(QLatin1StringView("operations")).toArray();
    ASSERT_EQ(leftRows.size(), 1);
    EXPECT_EQ(leftRows[0].toObject().value(QLatin1StringView("localPort")).toInt(), 9000);
    ASSERT_EQ(run({"apply", wanted, "--settings", settingsFile}).code, 0);

    // From standard input, an empty list removes everything.
    world.handOver();
    const Outcome emptied = test::runToEnd(
        {"/bin/sh", "-c", "echo '{\"operations\": []}' | \"$0\" apply - --settings \"$1\"", program,
         settingsFile},
        world.environment(), output.file("out"), output.file("err"));
    ASSERT_EQ(emptied.code, 0) << emptied.err;
    EXPECT_EQ(emptied.out, "remove operation 1\nremove operation 2\nremove operation 3\n"
                           "Applied.\n");
}

TEST_F(ZavrinctlTest, ImportRinetdAddsTheRulesAndNamesWhatItSkips) {
    const std::string config = file("rinetd.conf", R"(# global rules
allow 10.*
0.0.0.0 8080 127.0.0.1 80
deny 10.0.0.66
127.0.0.1 5353/udp 127.0.0.1 53/udp [timeout=30]
192.168.1.1 80 10.1.1.2 80 [src=192.168.1.2]
logfile /var/log/rinetd.log
)");
    const Outcome result = run({"import-rinetd", config, "--settings", settingsFile});
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out, "Added 2 operations (1 to 2).\n");
    EXPECT_EQ(lineCount(result.err), 3u) << result.err;
    EXPECT_NE(result.err.find(config + ": line 6: rule skipped: the source address option"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find(config + ": line 7: logfile is not imported"), std::string::npos);
    // rinetd limits no rule; a limit of 100 would refuse the 101st held connection.
    EXPECT_NE(result.err.find(config + ": every imported rule gets the session limit 2147483647"),
              std::string::npos)
        << result.err;

    const Outcome listed = run({"list", "--json", "--settings", settingsFile});
    const QJsonArray rows = jsonOf(listed.out).value(QLatin1StringView("operations")).toArray();
    ASSERT_EQ(rows.size(), 4);
    const QJsonObject tcp = rows[0].toObject();
    EXPECT_EQ(tcp.value(QLatin1StringView("localPort")).toInt(), 8080);
    EXPECT_EQ(tcp.value(QLatin1StringView("blockList")).toArray().size(), 1);
    const QJsonObject udp = rows[1].toObject();
    EXPECT_EQ(udp.value(QLatin1StringView("protocol")).toInt(), 17);
    EXPECT_EQ(udp.value(QLatin1StringView("udpTimeoutMs")).toInt(), 30000);
    EXPECT_EQ(udp.value(QLatin1StringView("localInterfaceText")).toString(),
              QStringLiteral("127.0.0.1"));
    EXPECT_EQ(udp.value(QLatin1StringView("allowList")).toArray()[0].toObject(),
              (QJsonObject{{QLatin1StringView("from"), QStringLiteral("10.0.0.0")},
                           {QLatin1StringView("to"), QStringLiteral("10.255.255.255")}}));
    for (const QJsonValue& row : {rows[0], rows[1]})
        EXPECT_EQ(row.toObject().value(QLatin1StringView("maxSessions")).toInt(), 2147483647);

    // rinetd refuses a file with an include line, and so does the import: nothing is added.
    const std::string including = file("including.conf", "0.0.0.0 8081 127.0.0.1 81\n"
                                                         "include /etc/rinetd.d/*.conf\n");
    const Outcome refused = run({"import-rinetd", including, "--settings", settingsFile});
    EXPECT_EQ(refused.code, 2) << refused.err;
    EXPECT_NE(refused.err.find(including + ": line 2: include is not supported"), std::string::npos)
        << refused.err;
    const Outcome after = run({"list", "--json", "--settings", settingsFile});
    EXPECT_EQ(jsonOf(after.out).value(QLatin1StringView("operations")).toArray().size(), 4);
}

TEST_F(ZavrinctlTest, NewRowsOnAListenerTakenOrAbsentAreWarnedAboutAndImportReadsStandardInput) {
    // Row 2 forwards 8002 on all interfaces, as the new one would.
    const Outcome twice = run({"add", "tcp", "--settings", settingsFile, "--local-port", "8002",
                               "--remote", "127.0.0.1:81"});
    EXPECT_EQ(twice.code, 0) << twice.err;
    EXPECT_EQ(twice.err, "zavrinctl: warning: operation 1 listens on TCP 0.0.0.0:8002 as "
                         "operation 2 does: only one of them can run at a time\n");
    const Outcome absent = run({"add", "tcp", "--settings", settingsFile, "--local-ip", "192.0.2.7",
                                "--local-port", "8003", "--remote", "127.0.0.1:81"});
    EXPECT_EQ(absent.code, 0) << absent.err;
    EXPECT_EQ(absent.err, "zavrinctl: warning: operation 1 listens on TCP 192.0.2.7:8003, an "
                          "address this host does not have: its start will fail until the "
                          "host has it\n");
    const Outcome plain = run({"add", "udp", "--settings", settingsFile, "--local-port", "8002",
                               "--remote", "127.0.0.1:81"});
    EXPECT_EQ(plain.err, "") << "another protocol is another listener";

    const std::string exported =
        file("export.json", run({"export", "--settings", settingsFile}).out);
    world.handOver();
    const Outcome piped =
        test::runToEnd({"/bin/sh", "-c", "exec \"$0\" import - --settings \"$1\" < \"$2\"", program,
                        settingsFile, exported},
                       world.environment(), output.file("out"), output.file("err"));
    EXPECT_EQ(piped.code, 0) << piped.err;
    EXPECT_EQ(piped.out, "Added 5 operations (1 to 5).\n");
}

// The messages a user reads when a change cannot be written or lands elsewhere than the path.
TEST_F(ZavrinctlTest, FileMessagesNameTheRealFileAndTheSystemsReason) {
    // The package's settings file is a link into another folder, whose target does not exist yet.
    std::filesystem::create_directories(world.file("var"));
    const std::string target = world.file("var/zavrin.QKX");
    const std::string link = world.file("link.QKX");
    std::filesystem::create_symlink(target, link);
    const Outcome created =
        run({"add", "tcp", "--settings", link, "--local-port", "8080", "--remote", "127.0.0.1:80"});
    ASSERT_EQ(created.code, 0) << created.err;
    EXPECT_EQ(created.err, "zavrinctl: created the settings file " + target + " (English)\n");
    EXPECT_TRUE(test::fileExists(target));

    // A file nobody may write (root too): the answer says why, as the system does.
    ::chmod(settingsFile.c_str(), 0444);
    const Outcome refused = run({"remove", "1", "--settings", settingsFile});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err, "zavrinctl: remove: the settings file " + settingsFile +
                               " could not be written (access " + settingsFile +
                               ": Permission denied)\n");
}

// A dry run tells what the import would warn of, with the numbers the import would give.
TEST_F(ZavrinctlTest, ImportDryRunGivesTheWarningsOfTheImport) {
    // Row 1 forwards 8002 on every interface, as the file's first entry would.
    const std::string entries =
        file("entries.json",
             R"({"operations": [{"protocol": 6, "localPort": 8002, "remoteHost": "127.0.0.1",
                             "remotePort": 81},
                            {"protocol": 6, "localPort": 8003, "localInterfaceText": "192.0.2.7",
                             "remoteHost": "127.0.0.1", "remotePort": 81}]})");
    const std::string before = test::readFile(settingsFile);
    const Outcome checked = run({"import", entries, "--settings", settingsFile, "--dry-run"});
    ASSERT_EQ(checked.code, 0) << checked.err;
    EXPECT_EQ(checked.out, "Checked 2 operations; nothing was added.\n");
    EXPECT_EQ(test::readFile(settingsFile), before);
    const Outcome imported = run({"import", entries, "--settings", settingsFile});
    ASSERT_EQ(imported.code, 0) << imported.err;
    EXPECT_EQ(checked.err, imported.err);
    EXPECT_EQ(lineCount(imported.err), 2u) << imported.err;
    EXPECT_NE(imported.err.find("operation 1 listens on TCP 0.0.0.0:8002 as operation 3 does"),
              std::string::npos)
        << imported.err;
}

// A user's zavrinctl cannot reach root's program (the service), whose socket is root's: it
// says so instead of "no program is running" or a list of rows that all look stopped.
TEST_F(ZavrinctlTest, AProgramOfAnotherUserHoldingTheFileIsNamed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run zavrinctl as another user than the program";
    const std::string beside = world.file("bin/zavrin.QKX");
    test::copyFile(settingsFile, beside);
    world.handOver();
    // This test process plays root's program: it holds the lock of the file beside zavrinctl.
    const FileLock held = FileLock::take(settingsLockPath(beside), std::chrono::milliseconds(0));
    ASSERT_TRUE(held.held());
    const std::string lock = settingsLockPath(beside);
    const std::string told = "the program runs as root; run zavrinctl as root";
    struct Case {
        std::vector<std::string> arguments;
        int code;
        std::string err;
    };
    const Case cases[] = {
        {{"status"},
         1,
         "zavrinctl: status: the program that holds " + lock + " does not answer here: " + told +
             "\n"},
        {{"list"},
         0,
         "zavrinctl: " + told + "; what follows is " + beside +
             " as that program last saved it, which does not say which operations run\n"},
        {{"remove", "1"},
         1,
         "zavrinctl: remove: a running program uses " + beside + " (it holds " + lock +
             ") and would overwrite the change; " + told + "; nothing was changed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        const Outcome outcome = run(c.arguments);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.err, c.err);
    }

    // In the file's language.
    AppSettings german;
    german.language = languageGerman;
    applyDefaultSettings(german);
    ASSERT_TRUE(saveSettings(german, beside));
    const Outcome deutsch = run({"status"});
    EXPECT_NE(deutsch.err.find("das Programm läuft als root; starten Sie zavrinctl als root"),
              std::string::npos)
        << deutsch.err;
}

TEST_F(ZavrinctlTest, WithoutSettingsOptionTheFileBesideTheProgramIsUsed) {
    const Outcome added = run({"add", "tcp", "--local-port", "8080", "--remote", "127.0.0.1:80"});
    ASSERT_EQ(added.code, 0) << added.err;
    const std::string beside = world.file("bin/zavrin.QKX");
    EXPECT_EQ(added.err, "zavrinctl: created the settings file " + beside + " (English)\n");
    EXPECT_TRUE(test::fileExists(beside));
    const Outcome listed = run({"list"});
    EXPECT_EQ(listed.code, 0);
    EXPECT_EQ(lineCount(listed.out), 2u);
}

TEST_F(ZavrinctlTest, RunsAtTheSameTimeLoseNoChange) {
    constexpr int runs = 8;
    world.handOver();
    std::vector<std::unique_ptr<test::ChildProcess>> children;
    for (int i = 0; i < runs; ++i) {
        const std::string port = std::to_string(9000 + i);
        children.push_back(std::make_unique<test::ChildProcess>(
            std::vector<std::string>{program, "add", "tcp", "--settings", settingsFile,
                                     "--local-port", port, "--remote", "127.0.0.1:80"},
            world.environment(), output.file("out" + port)));
    }
    for (auto& child : children)
        EXPECT_EQ(child->waitForExit(60s), std::optional<int>(0));
    const Outcome listed = run({"list", "--json", "--settings", settingsFile});
    const QJsonArray rows = jsonOf(listed.out).value(QLatin1StringView("operations")).toArray();
    EXPECT_EQ(rows.size(), runs + 2);
}

TEST_F(ZavrinctlTest, HelpShowsTheCommands) {
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out.rfind("Usage: zavrinctl", 0), 0u);
    EXPECT_NE(help.out.find("import-rinetd FILE"), std::string::npos);
    // After a command, or named after help: that command's lines alone.
    struct Case {
        std::vector<std::string> arguments;
        std::string shown;
    };
    const Case cases[] = {
        {{"add", "--help"}, "  add tcp|udp --local-port N"},
        {{"help", "add"}, "  add tcp|udp --local-port N"},
        {{"list", "-h"}, "  list  "},
        {{"stop", "1", "--help"}, "  start N, stop N"},
        {{"logging", "--on", "--help"}, "  logging [--on|--off]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1]);
        const Outcome one = run(c.arguments);
        EXPECT_EQ(one.code, 0);
        EXPECT_EQ(one.out.rfind("Usage: zavrinctl", 0), 0u);
        EXPECT_NE(one.out.find("\n" + c.shown), std::string::npos) << one.out;
        EXPECT_LT(lineCount(one.out), 12u) << one.out;
        EXPECT_EQ(one.out.find("import-rinetd FILE"), std::string::npos) << one.out;
    }
}

TEST_F(ZavrinctlTest, VersionNamesTheProjectVersionAndTheBuild) {
    const Outcome version = run({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, "zavrinctl 1.0.0.8 (Halvernstack ZAVRIN v1.0.0.8 [2005.07.20])\n");
    EXPECT_EQ(version.err, "");
    const Outcome json = run({"--version", "--json"});
    EXPECT_EQ(json.code, 0);
    EXPECT_EQ(lineCount(json.out), 1u);
    EXPECT_EQ(jsonOf(json.out).value(QStringLiteral("version")).toString(),
              QStringLiteral("1.0.0.8"));
    // Before any command and whatever comes after it, as --help.
    EXPECT_EQ(run({"list", "--version"}).out, version.out);
}

// The unit the installer writes as root, for a headless set-up without the installer.
TEST_F(ZavrinctlTest, ServiceUnitIsTheInstallersUnitForTheProgramBesideOrGiven) {
    const Outcome beside = run({"service-unit"});
    EXPECT_EQ(beside.code, 0) << beside.err;
    EXPECT_NE(beside.out.find("\nExecStart=\":" + world.file("bin/zavrin") + "\" -Service\n"),
              std::string::npos)
        << beside.out;
    EXPECT_NE(beside.out.find("\nWantedBy=multi-user.target\n"), std::string::npos);
    // Beside an installed copy, that one.
    test::writeFile(world.file("bin/HalvernstackZAVRINv1.0"), "#!/bin/sh\n");
    ::chmod(world.file("bin/HalvernstackZAVRINv1.0").c_str(), 0755);
    EXPECT_NE(run({"service-unit"}).out.find("/bin/HalvernstackZAVRINv1.0\" -Service\n"),
              std::string::npos);
    const Outcome given = run({"service-unit", "/opt/zavrin/zavrin"});
    EXPECT_EQ(given.code, 0);
    EXPECT_NE(given.out.find("\nExecStart=\":/opt/zavrin/zavrin\" -Service\n"), std::string::npos);
    EXPECT_NE(given.out.find("\nReadWritePaths=\"/opt/zavrin\"\n"), std::string::npos);
    for (const char* refused : {"zavrin", "/opt/it's/zavrin"}) {
        SCOPED_TRACE(refused);
        const Outcome outcome = run({"service-unit", refused});
        EXPECT_EQ(outcome.code, 2);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(lineCount(outcome.err), 1u);
    }
}

// The running program, played by a stand-in at the user's default socket.
class ZavrinctlOnlineTest : public ZavrinctlTest {
protected:
    void SetUp() override {
        ZavrinctlTest::SetUp();
        std::filesystem::create_directories(world.file("tmp/zavrin"));
        ::chmod(world.file("tmp/zavrin").c_str(), 0700);
        server = std::make_unique<test::FakeControlServer>(world.file("tmp/zavrin/control"));
        ASSERT_TRUE(server->listening());
    }

    std::unique_ptr<test::FakeControlServer> server;
};

constexpr const char* statusAnswer = R"({"ok": true, "threads": 7, "sessions": 2, "operations": [
    {"number": 1, "protocol": 6, "localAddress": "127.0.0.1", "localPort": 8080,
     "running": true, "status": "Started", "state": "started", "threads": 5,
     "activeSessions": 2, "totalSessions": 41, "bytesFromConnectors": 1536,
     "bytesFromConnectorsText": "1.50 KB", "bytesFromRemote": 0,
     "bytesFromRemoteText": "0 Bytes", "rateFromConnectors": 256,
     "rateFromConnectorsText": "2.00 Kbps", "rateFromRemote": 0, "rateFromRemoteText": "0 bps",
     "refusals": {"badIp": 4, "tooManySessions": 0, "tooManyThreads": 0, "unableToResolve": 0,
                  "unableToCreateSocket": 0, "unableToConnect": 1, "allocationFault": 0}}]})";

std::string oneLineJson(const char* text) {
    return QJsonDocument::fromJson(QByteArray(text)).toJson(QJsonDocument::Compact).toStdString();
}

TEST_F(ZavrinctlOnlineTest, StatusAndMetricsShowTheProgramsFigures) {
    server->answerWith(oneLineJson(statusAnswer));
    const Outcome status = run({"status"});
    ASSERT_EQ(status.code, 0) << status.err;
    EXPECT_EQ(status.out.rfind("Threads: 7, sessions: 2\n", 0), 0u) << status.out;
    EXPECT_NE(status.out.find("1.50 KB"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("2.00 Kbps"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("127.0.0.1:8080"), std::string::npos) << status.out;

    const Outcome metrics = run({"metrics"});
    ASSERT_EQ(metrics.code, 0) << metrics.err;
    const std::vector<std::string> faults = test::prometheusTextFaults(metrics.out);
    EXPECT_TRUE(faults.empty()) << faults.front() << "\n" << metrics.out;
    EXPECT_NE(metrics.out.find("zavrin_operation_refusals_total{protocol=\"tcp\","
                               "local_address=\"127.0.0.1\",local_port=\"8080\",reason=\"bad "
                               "IP\"} 4\n"),
              std::string::npos)
        << metrics.out;

    const Outcome json = run({"status", "--json"});
    EXPECT_EQ(jsonOf(json.out).value(QLatin1StringView("threads")).toInt(), 7);

    const std::vector<std::string> requests = server->requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const std::string& request : requests)
        EXPECT_EQ(request, R"({"command":"status"})");

    server->answerWith(R"({"ok":true,"threads":1})");
    const Outcome incomplete = run({"metrics"});
    EXPECT_EQ(incomplete.code, 1);
    EXPECT_EQ(incomplete.err, "zavrinctl: metrics: the program's figures are incomplete\n");
}

TEST_F(ZavrinctlOnlineTest, CommandsGoToTheProgramAndItsRefusalsComeBack) {
    server->answerWith(R"({"ok":true,"number":1})");
    const Outcome added = run({"add", "tcp", "--local-port", "8080", "--remote",
                               "example.invalid:80", "--allow", "10.0.0.1"});
    ASSERT_EQ(added.code, 0) << added.err;
    EXPECT_EQ(added.out, "Added operation 1.\n");
    // The program checks the values; zavrinctl sends them as given, then reads the list for
    // what to warn about the new row.
    const std::vector<std::string> sent = server->requests();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent.back(), R"({"command":"list"})");
    EXPECT_EQ(sent[sent.size() - 2],
              R"({"args":{"operation":{"allowList":[{"from":"10.0.0.1","to":"10.0.0.1"}],)"
              R"("applyFilters":true,"bounce":false,"localPort":8080,"protocol":6,)"
              R"("remoteHost":"example.invalid","remotePort":80}},"command":"add"})");
    EXPECT_FALSE(test::fileExists(world.file("bin/zavrin.QKX")));

    server->answerWith(R"({"ok":false,"error":"Minimum valid UDP session inactivity timeout )"
                       R"(is 1000.","field":"udpTimeoutMs","title":"Invalid input","exit":2})");
    const Outcome refused = run({"edit", "2", "udp", "--udp-timeout", "5", "--yes"});
    EXPECT_EQ(refused.code, 2);
    EXPECT_EQ(refused.err, "zavrinctl: edit: --udp-timeout: Minimum valid UDP session "
                           "inactivity timeout is 1000.\n");
    EXPECT_EQ(server->requests().back(),
              R"({"args":{"closeSessions":true,"number":2,"operation":{"protocol":17,)"
              R"("udpTimeoutMs":5}},"command":"edit"})");

    server->answerWith(R"({"ok":true,"number":2,"status":"Started","state":"started"})");
    const Outcome started = run({"start", "2"});
    EXPECT_EQ(started.code, 0);
    EXPECT_EQ(started.out, "Operation 2: Started\n");

    server->answerWith(R"({"ok":true,"sessions":[{"number":1,"protocol":6,)"
                       R"("connector":"127.0.0.1:40000","remote":"127.0.0.1:80",)"
                       R"("startedMs":0,"bytesFromConnector":10,"bytesFromRemote":20,)"
                       R"("lastByteMs":1000}]})");
    const Outcome sessions = run({"sessions", "1"});
    EXPECT_EQ(sessions.code, 0);
    EXPECT_EQ(lineCount(sessions.out), 2u);
    EXPECT_NE(sessions.out.find("127.0.0.1:40000"), std::string::npos) << sessions.out;
    EXPECT_EQ(server->requests().back(), R"({"args":{"number":1},"command":"sessions"})");

    server->answerWith(R"({"ok":true})");
    EXPECT_EQ(run({"disconnect", "1", "127.0.0.1:40000"}).code, 0);
    EXPECT_EQ(server->requests().back(),
              R"({"args":{"connector":"127.0.0.1:40000","number":1},"command":"disconnect"})");

    server->answerWith("garbage");
    const Outcome garbage = run({"list"});
    EXPECT_EQ(garbage.code, 1);
    EXPECT_EQ(garbage.err.rfind("zavrinctl: unexpected answer from the program", 0), 0u);
}

// What export writes of many operations goes to the program in one request.
TEST_F(ZavrinctlOnlineTest, AnImportOfAThousandOperationsGoesInOneRequest) {
    std::string operations;
    for (int i = 0; i < 1000; ++i)
        operations += std::string(i ? "," : "") +
                      R"({"protocol":6,"localPort":1,"remoteHost":"127.0.0.1","remotePort":80})";
    const std::string big = file("big.json", "{\"operations\": [" + operations + "]}");
    server->answerWith(R"({"ok":true,"numbers":[]})");
    const Outcome result = run({"import", big});
    EXPECT_EQ(result.code, 0) << result.err;
    ASSERT_FALSE(server->requests().empty());
    EXPECT_GT(server->requests().front().size(), size_t{64} * 1024);
}

// The whole configuration of a settings file, with the operations' running marks, the logging
// and the miscellaneous settings, carried to another file and back the same.
TEST_F(ZavrinctlTest, ExportAllAppliedOntoAFreshFileGivesTheSameExportAll) {
    {
        AppSettings settings;
        settings.language = languageEnglish;
        applyDefaultSettings(settings);
        for (int i = 0; i < 400; ++i) {
            auto record = std::make_unique<ForwardingOperation>();
            record->protocol = i % 3 == 0 ? protocolUdp : protocolTcp;
            record->localPort = static_cast<uint16_t>(20000 + i);
            record->remoteHost = "127.0.0.1";
            record->remotePort = static_cast<uint16_t>(1 + i);
            record->maxSessions = 1 + i;
            record->storedRunning = i % 7 == 0;
            settings.operations.push_back(std::move(record));
        }
        settings.logging.enabled = true;
        settings.logging.logFilePath = world.file("events.txt");
        settings.logging.flushIntervalSeconds = 9;
        settings.showBitsPerSecond = false;
        settings.restartPolicy = 0;
        settings.minimizeOnClose = true;
        ASSERT_TRUE(saveSettings(settings, settingsFile));
    }
    const Outcome exported = run({"export", "--all", "--settings", settingsFile});
    ASSERT_EQ(exported.code, 0) << exported.err;
    const QJsonObject whole = jsonOf(exported.out);
    ASSERT_EQ(whole.value(QLatin1StringView("operations")).toArray().size(), 400);
    EXPECT_TRUE(whole.value(QLatin1StringView("operations"))
                    .toArray()[399]
                    .toObject()
                    .value(QLatin1StringView("running"))
                    .toBool())
        << "the bottom row, the file's first, is marked";
    EXPECT_EQ(whole.value(QLatin1StringView("logging"))
                  .toObject()
                  .value(QLatin1StringView("flushIntervalSeconds"))
                  .toInt(),
              9);
    EXPECT_EQ(whole.value(QLatin1StringView("miscellaneous"))
                  .toObject()
                  .value(QLatin1StringView("restartPolicy"))
                  .toInt(),
              0);
    // A plain export stays as it was.
    EXPECT_EQ(jsonOf(run({"export", "--settings", settingsFile}).out).keys(),
              QStringList{QStringLiteral("operations")});

    const std::string exportFile = file("whole.json", exported.out);
    const std::string fresh = world.file("fresh.QKX");
    const Outcome plan = run({"apply", exportFile, "--settings", fresh, "--dry-run"});
    ASSERT_EQ(plan.code, 0) << plan.err;
    EXPECT_NE(plan.out.find("add    entry 400\n"), std::string::npos);
    EXPECT_NE(plan.out.find("start  entry 400\n"), std::string::npos) << plan.out;
    EXPECT_NE(plan.out.find("set    the logging settings\n"), std::string::npos);
    EXPECT_NE(plan.out.find("set    the miscellaneous settings\n"), std::string::npos);
    const Outcome applied = run({"apply", exportFile, "--settings", fresh});
    ASSERT_EQ(applied.code, 0) << applied.err;
    EXPECT_EQ(run({"export", "--all", "--settings", fresh}).out, exported.out);
    // Applied again, nothing is left to do.
    const Outcome again = run({"apply", exportFile, "--settings", fresh, "--dry-run"});
    EXPECT_EQ(again.out.find("start"), std::string::npos) << again.out;
    EXPECT_EQ(again.out.find("set "), std::string::npos) << again.out;

    // import takes such a file too, adding its operations alone.
    const Outcome imported = run({"import", exportFile, "--settings", world.file("other.QKX")});
    EXPECT_EQ(imported.code, 0) << imported.err;
    EXPECT_NE(imported.err.find("import adds the operations alone, stopped"), std::string::npos)
        << imported.err;
}

} // namespace
} // namespace zavrin
