// The built window program ended by signals as a desktop, a terminal and `kill` send them: it
// runs its close sequence and saves what the window holds, and a repeated signal ends a close
// that hangs.
#include "platform/unique_fd.h"
#include "storage/app_settings.h"
#include "storage/settings_file.h"
#include "storage/settings_test_support.h"
#include "support/child_process.h"
#include "support/echo_server.h"
#include "support/test_support.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

using namespace std::chrono_literals;

std::string signalName(int signal) {
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return std::to_string(signal);
    }
}

std::string signalNames(const std::vector<int>& signals) {
    std::string names;
    for (int signal : signals) {
        // GCC 12 -O3 false alarm on "x" + temporary string (GCC bugs 105329, 105651).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
        names += (names.empty() ? "" : " ") + signalName(signal);
#pragma GCC diagnostic pop
    }
    return names;
}

// The program in a world of its own, started with "-noinstall" beside a settings file that
// holds two operations marked as running, the restart policy "always" and no window placement
// yet. The first operation's port is held by the test, so its restart fails and the window
// clears its mark; the second forwards to an echo server. A file the program saved at its
// close therefore differs from the one it found in two ways: that mark and the placement.
class WindowProgram {
public:
    enum class Log { Off, ToFileUnderLease };

    explicit WindowProgram(Log log = Log::Off) {
        m_program = m_world.file("zavrin");
        test::copyFile(ZAVRIN_EXECUTABLE, m_program);
        m_heldSocket = test::listenTcp(&m_heldPort);
        m_forwardedPort = test::unusedTcpPort();
        AppSettings settings;
        settings.language = languageEnglish;
        applyDefaultSettings(settings);
        settings.restartPolicy = 0;
        if (log == Log::ToFileUnderLease) {
            // The test holds a read lease on the log file and never lets go: the log writer's
            // open for writing waits for it (the kernel's lease-break-time, 45 s by default),
            // and with it the close sequence, which stops the writer. A FIFO would not do: the
            // writer refuses one at once.
            const std::string logFile = m_world.file("events.log");
            test::writeFile(logFile, "");
            std::signal(SIGIO, SIG_IGN);
            m_leased.reset(::open(logFile.c_str(), O_RDONLY | O_CLOEXEC));
            m_prepared = m_leased.valid() && ::fcntl(m_leased.get(), F_SETLEASE, F_RDLCK) == 0;
            settings.logging.enabled = true;
            settings.logging.logFilePath = logFile;
            settings.logging.flushIntervalSeconds = 1;
        }
        settings.operations.push_back(test::runningTcpOperation(m_heldPort, m_echo.port()));
        settings.operations.push_back(test::runningTcpOperation(m_forwardedPort, m_echo.port()));
        settings.operationCount = 2;
        m_prepared = saveSettings(settings, settingsPath()) && (log == Log::Off || m_prepared);
        discardOperations(settings);
    }

    std::string settingsPath() const { return m_program + ".QKX"; }
    std::string output() const { return test::readFile(m_world.file("output.txt")); }

    // Starts it and waits until the restarted operation forwards: the main window is open.
    bool start() {
        if (!m_prepared)
            return false;
        m_world.handOver();
        m_child = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{m_program, "-noinstall"},
            m_world.environment({"QT_QPA_PLATFORM=offscreen"}), m_world.file("output.txt"));
        return test::waitFor([this] { return forwards(); }, 60s);
    }
    bool forwards() const { return test::echoesThrough(m_forwardedPort, "through the window"); }

    pid_t pid() const { return m_child->pid(); }
    std::string program() const { return m_program; }
    // Puts a new file in place of the running program's, as the installer does.
    void replaceProgram() const {
        const std::string fresh = m_world.file("zavrin.new");
        test::copyFile(ZAVRIN_EXECUTABLE, fresh);
        ASSERT_EQ(::rename(fresh.c_str(), m_program.c_str()), 0);
    }
    void send(int signal) const { ::kill(m_child->pid(), signal); }
    std::optional<int> waitForExit() { return m_child->waitForExit(60s); }

    // The file as the program left it; false when it cannot be loaded without a question.
    bool loadSaved(AppSettings& saved) const {
        test::ScriptedLoadUi ui;
        loadSettings(saved, ui, settingsPath());
        return ui.steps.empty();
    }
    // The close sequence has saved: the window placement, which the prepared file lacked, is in.
    bool savedAtClose() const {
        AppSettings saved;
        return loadSaved(saved) && saved.windowRect.top != saved.windowRect.bottom;
    }

    uint16_t heldPort() const { return m_heldPort; }
    uint16_t forwardedPort() const { return m_forwardedPort; }

private:
    test::ChildWorld m_world;
    test::EchoServer m_echo;
    std::string m_program;
    Socket m_heldSocket;
    uint16_t m_heldPort = 0;
    uint16_t m_forwardedPort = 0;
    bool m_prepared = false;
    UniqueFd m_leased;
    std::unique_ptr<test::ChildProcess> m_child;
};

TEST(WindowSignalsEndToEnd, EachSignalRunsTheCloseSequenceAndSavesTheWindowsState) {
    const struct {
        std::vector<int> signals;
        const char* who;
    } cases[] = {
        {{SIGTERM}, "kill, systemctl"},
        {{SIGINT}, "Ctrl+C in the terminal"},
        {{SIGHUP}, "the terminal closed"},
        // The shell passes its hang-up on and the kernel sends one when the shell has gone.
        {{SIGHUP, SIGHUP}, "the terminal closed under a shell"},
        // A logout stops the session's processes with SIGTERM and sends SIGHUP right behind.
        {{SIGTERM, SIGHUP}, "logout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(signalNames(c.signals) + " (" + c.who + ")");
        WindowProgram zavrin;
        ASSERT_TRUE(zavrin.start()) << zavrin.output();
        for (int signal : c.signals)
            zavrin.send(signal);
        EXPECT_EQ(zavrin.waitForExit(), 0) << zavrin.output();

        AppSettings saved;
        ASSERT_TRUE(zavrin.loadSaved(saved));
        ASSERT_EQ(saved.operations.size(), 2u);
        EXPECT_EQ(saved.operations[0]->localPort, zavrin.heldPort());
        // Its restart failed in the window: it stays meant to run, and starts once it can.
        EXPECT_TRUE(saved.operations[0]->storedRunning) << "its mark was lost by a failed start";
        EXPECT_EQ(saved.operations[1]->localPort, zavrin.forwardedPort());
        EXPECT_TRUE(saved.operations[1]->storedRunning) << "it ran when the signal came";
        EXPECT_EQ(saved.runningAtLoad, 2);
        EXPECT_GE(saved.windowRect.right - saved.windowRect.left, 640) << "placement stored";
        EXPECT_GE(saved.windowRect.bottom - saved.windowRect.top, 400);
        EXPECT_FALSE(zavrin.forwards()) << "operations end with the process";
        EXPECT_EQ(zavrin.output().find("Sanitizer"), std::string::npos) << zavrin.output();
    }
}

// The installer replaces a running copy's file by design; the copy then saves into its real
// settings file, not into "zavrin (deleted).QKX", and every change it keeps survives a restart.
TEST(WindowSignalsEndToEnd, ACopyWhoseFileWasReplacedKeepsSavingToItsSettingsFile) {
    WindowProgram zavrin;
    ASSERT_TRUE(zavrin.start()) << zavrin.output();
    zavrin.replaceProgram();
    const std::string link =
        std::filesystem::read_symlink("/proc/" + std::to_string(zavrin.pid()) + "/exe").string();
    EXPECT_EQ(link, zavrin.program() + " (deleted)") << "the kernel's name for the old file";
    zavrin.send(SIGTERM);
    EXPECT_EQ(zavrin.waitForExit(), 0) << zavrin.output();
    EXPECT_TRUE(zavrin.savedAtClose()) << "the close sequence saved into " << zavrin.settingsPath();
    EXPECT_FALSE(test::fileExists(zavrin.program() + " (deleted).QKX"));
    EXPECT_EQ(zavrin.output().find("Sanitizer"), std::string::npos) << zavrin.output();
}

// Whether `signal` has a handler in process `pid` (its SigCgt mask), so that it no longer ends
// the process by default.
bool signalCaught(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) & (1ull << (signal - 1))) != 0;
    return false;
}

// Before the main window (the language chooser of a first start, the install question of a
// copy not installed) a stop signal ends the program as Cancel there does: code 0, nothing
// written.
TEST(WindowSignalsEndToEnd, ASignalBeforeTheMainWindowEndsWithZeroAndWritesNothing) {
    for (const bool withSettings : {false, true}) {
        for (const int signal : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(signalName(signal) +
                         (withSettings ? " at the install question" : " at the language chooser"));
            test::ChildWorld world;
            const std::string program = world.file("zavrin");
            test::copyFile(ZAVRIN_EXECUTABLE, program);
            const std::string settingsPath = program + ".QKX";
            if (withSettings) {
                AppSettings settings;
                settings.language = languageEnglish;
                applyDefaultSettings(settings);
                ASSERT_TRUE(saveSettings(settings, settingsPath));
            }
            const std::string before = withSettings ? test::readFile(settingsPath) : "";
            world.handOver();
            test::ChildProcess child({program}, world.environment({"QT_QPA_PLATFORM=offscreen"}),
                                     world.file("output.txt"));
            ASSERT_TRUE(test::waitFor([&] { return signalCaught(child.pid(), signal); }, 30s));
            ::kill(child.pid(), signal);
            EXPECT_EQ(child.waitForExit(60s), 0) << test::readFile(world.file("output.txt"));
            EXPECT_EQ(test::fileExists(settingsPath), withSettings);
            if (withSettings) {
                EXPECT_EQ(test::readFile(settingsPath), before);
            }
            EXPECT_TRUE(std::filesystem::is_empty(world.file("data"))) << "key store untouched";
        }
    }
}

// Whether the program's thread named `name` waits inside an open call; nullopt when this
// system does not show the calls of another process's threads.
std::optional<bool> threadWaitsInOpen(pid_t pid, const std::string& name) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream comm(task.path() / "comm");
        std::string threadName;
        std::getline(comm, threadName);
        if (threadName != name)
            continue;
        std::ifstream syscall(task.path() / "syscall");
        std::string call;
        if (!(syscall >> call))
            return std::nullopt;
        // A number while it waits in a call, "running" while it runs.
        return call == std::to_string(SYS_openat) || call == std::to_string(SYS_open);
    }
    return false;
}

// Whether `signal`, sent to the program, has been taken by one of its threads (or the program
// has ended): it no longer waits among the process's pending signals.
bool signalTaken(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("ShdPnd:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) & (1ull << (signal - 1))) == 0;
    return true;
}

TEST(WindowSignalsEndToEnd, ASecondSignalEndsAHangingCloseAtOnce) {
    const struct {
        int first;
        std::vector<int> later;
        int endedBy;
    } cases[] = {
        {SIGTERM, {SIGTERM}, SIGTERM},
        {SIGINT, {SIGINT}, SIGINT},
        {SIGHUP, {SIGINT}, SIGINT},
        // SIGHUP repeats a request; the SIGTERM behind it ends the program.
        {SIGTERM, {SIGHUP, SIGTERM}, SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(signalName(c.first) + ", then " + signalNames(c.later));
        WindowProgram zavrin(WindowProgram::Log::ToFileUnderLease);
        ASSERT_TRUE(zavrin.start()) << zavrin.output();
        // The session just forwarded is logged; the writer's next batch hangs in the open.
        std::optional<bool> waits;
        ASSERT_TRUE(test::waitFor(
            [&] {
                waits = threadWaitsInOpen(zavrin.pid(), "zv-log-writer");
                return waits != false;
            },
            30s));
        if (!waits)
            GTEST_SKIP() << "needs /proc/<pid>/task/<tid>/syscall of the child";

        zavrin.send(c.first);
        ASSERT_TRUE(test::waitFor([&] { return zavrin.savedAtClose(); }, 30s)) << zavrin.output();
        for (int signal : c.later) {
            zavrin.send(signal);
            // One at a time, so the signal the program ends by is the one that ended it.
            EXPECT_TRUE(test::waitFor([&] { return signalTaken(zavrin.pid(), signal); }, 30s));
        }
        EXPECT_EQ(zavrin.waitForExit(), 128 + c.endedBy) << zavrin.output();
        EXPECT_EQ(zavrin.output().find("Sanitizer"), std::string::npos) << zavrin.output();
    }
}

} // namespace
} // namespace zavrin
