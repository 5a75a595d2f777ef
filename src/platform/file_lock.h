#pragma once

#include "platform/sys_result.h"
#include "platform/unique_fd.h"

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>

namespace zavrin {

// An exclusive lock (flock) on a lock file, held as long as the object lives: one owner at a
// time for whatever the file stands for. The lock ends with the descriptor, so a killed owner
// leaves no stale lock behind, only the empty file. Not inherited by started programs.
//
// Only those who may write the lock file can hold it: a lock file is a regular file of this user
// or of root that nobody else may open (mode 0600 or less). flock() does not ask how a file was
// opened, so a lock file that others may read would let every one of them hold it.
class FileLock {
public:
    enum class Create { Yes, No };
    enum class Status {
        Held, // this object holds the lock
        Busy, // another process held it for as long as we waited
        // This process may not open the lock file for writing, or make it: no lock is taken, and
        // whatever the lock stands for must stay unchanged by this process. `result()` says why.
        Unwritable,
        // Something other than a lock file stands at the name (a link, a folder, a FIFO, another
        // user's file, a file that other users may open): `result()` says what.
        Refused,
        // No lock file (ENOENT, with Create::No) or another failure: `result()` says why.
        Failed,
    };

    FileLock() = default;

    // Opens the lock file at `path` (with Create::Yes created, mode 0600, where it does not exist
    // yet) and takes the lock, waiting up to `wait` while another process holds it. Never
    // follows a link and never waits in the open (a FIFO at the name is refused at once).
    static FileLock take(const std::string& path, std::chrono::milliseconds wait,
                         Create create = Create::Yes);

    Status status() const { return m_status; }
    const SysResult& result() const { return m_result; }
    bool held() const { return m_status == Status::Held; }

private:
    UniqueFd m_file;
    Status m_status = Status::Failed;
    SysResult m_result = SysResult::success();
};

// The process that holds an flock on the file at `path` and the user it runs as, as /proc/locks
// and /proc/PID show them: for telling a user that another user's program holds the file. Nothing
// when no holder can be seen (none, or /proc hides it from this user).
struct LockHolder {
    pid_t pid = 0;
    uid_t uid = 0;
};
std::optional<LockHolder> lockHolder(const std::string& path);

} // namespace zavrin
