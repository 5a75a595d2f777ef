#pragma once

#include "support/test_support.h"

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zavrin::test {

// A folder the child may use as its whole world: when the tests run as root the child runs as
// "nobody" (so that every per-user location applies and nothing machine-wide is touched), and
// the folder belongs to that account.
class ChildWorld {
public:
    ChildWorld();
    const std::string& path() const { return m_folder.path(); }
    std::string file(const std::string& name) const { return m_folder.file(name); }
    // Gives everything under the folder to the child's account (call after setting it up).
    void handOver() const;
    // The environment of a child living in this world: HOME, XDG folders, TMPDIR, PATH with
    // `fakeBin` first; plus `extra`.
    std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const;

private:
    TemporaryDirectory m_folder;
};

// Whether a child of tests running as root runs as "nobody" (Dropped) or keeps root's rights
// (Kept, for a child that must set up namespaces).
enum class ChildRights { Dropped, Kept };

// The null-ended pointer list execve takes, pointing into `texts` (which must outlive it).
std::vector<char*> execList(const std::vector<std::string>& texts);

// A started child process; killed (SIGKILL) and reaped when destroyed if still running.
class ChildProcess {
public:
    // Standard output and standard error go to `outputFile`, or standard error to `errorFile`
    // when one is given.
    ChildProcess(const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, const std::string& outputFile,
                 const std::string& errorFile = {}, ChildRights rights = ChildRights::Dropped);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // The exit code once it has ended within `timeout`; 128 + n for a signal.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
};

// What a program run to its end gave: its exit code (-1 when it did not end in time) and what
// it wrote to standard output and standard error.
struct ProgramOutcome {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs `arguments` with `environment` to its end (at most `timeout`); its two outputs go
// through `outputFile` and `errorFile`.
ProgramOutcome runToEnd(const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment, const std::string& outputFile,
                        const std::string& errorFile,
                        std::chrono::milliseconds timeout = std::chrono::seconds(60),
                        ChildRights rights = ChildRights::Dropped);

// Copies a file with its mode.
void copyFile(const std::string& from, const std::string& to);

} // namespace zavrin::test
