#include "support/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace zavrin::test {

namespace {

constexpr uid_t nobodyId = 65534;

bool runningAsRoot() {
    return ::geteuid() == 0;
}

} // namespace

ChildWorld::ChildWorld() {
    ::chmod(m_folder.path().c_str(), 0755);
    for (const char* folder : {"home", "data", "config", "tmp", "fakebin"})
        std::filesystem::create_directories(m_folder.file(folder));
}

void ChildWorld::handOver() const {
    if (!runningAsRoot())
        return;
    std::error_code ignored;
    ::chown(path().c_str(), nobodyId, nobodyId);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path(), ignored))
        ::lchown(entry.path().c_str(), nobodyId, nobodyId);
}

std::vector<std::string> ChildWorld::environment(const std::vector<std::string>& extra) const {
    std::vector<std::string> variables{
        "HOME=" + file("home"),
        "XDG_DATA_HOME=" + file("data"),
        "XDG_CONFIG_HOME=" + file("config"),
        "XDG_DESKTOP_DIR=" + file("home/Desktop"),
        "XDG_RUNTIME_DIR=" + file("tmp"),
        "TMPDIR=" + file("tmp"),
        "PATH=" + file("fakebin") + ":/usr/bin:/bin",
        "LANG=C.UTF-8",
    };
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = std::getenv(name))
            variables.push_back(std::string(name) + "=" + value);
    variables.insert(variables.end(), extra.begin(), extra.end());
    return variables;
}

std::vector<char*> execList(const std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (const std::string& text : texts)
        list.push_back(const_cast<char*>(text.c_str()));
    list.push_back(nullptr);
    return list;
}

ChildProcess::ChildProcess(const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment,
                           const std::string& outputFile, const std::string& errorFile,
                           ChildRights rights) {
    std::vector<char*> argv = execList(arguments);
    std::vector<char*> envp = execList(environment);
    const bool dropRights = rights == ChildRights::Dropped && runningAsRoot();

    m_pid = ::fork();
    if (m_pid != 0)
        return;
    // The child: only async-signal-safe calls from here to exec.
    const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
    }
    if (!errorFile.empty()) {
        const int error = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (error >= 0)
            ::dup2(error, 2);
    }
    const int in = ::open("/dev/null", O_RDONLY);
    if (in >= 0)
        ::dup2(in, 0);
    ::setsid();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (dropRights &&
        (::setgroups(0, nullptr) != 0 || ::setgid(nobodyId) != 0 || ::setuid(nobodyId) != 0))
        ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
}

ChildProcess::~ChildProcess() {
    if (m_pid > 0 && !m_reaped) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_reaped = true;
            if (WIFEXITED(status))
                return WEXITSTATUS(status);
            return 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

ProgramOutcome runToEnd(const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment, const std::string& outputFile,
                        const std::string& errorFile, std::chrono::milliseconds timeout,
                        ChildRights rights) {
    ProgramOutcome outcome;
    {
        ChildProcess child(arguments, environment, outputFile, errorFile, rights);
        const std::optional<int> code = child.waitForExit(timeout);
        EXPECT_TRUE(code) << arguments.front() << " did not end";
        outcome.code = code.value_or(-1);
    }
    outcome.out = readFile(outputFile);
    outcome.err = readFile(errorFile);
    return outcome;
}

void copyFile(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    ::chmod(to.c_str(), 0755);
}

} // namespace zavrin::test
