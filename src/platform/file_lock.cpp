#include "platform/file_lock.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace zavrin {

namespace {

constexpr auto busyRetryPeriod = std::chrono::milliseconds(20);

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISLNK(mode))
        return "a link";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "not a regular file";
}

SysResult refused(const std::string& path, const std::string& reason) {
    return SysResult::refusal("lock", path, EPERM, reason + ", so it is no lock file");
}

// What makes the file at `path` no lock file for this process; success when it is one.
// `mayWrite`: this process opened it for writing, so it is meant to hold the lock.
SysResult checkLockFile(const std::string& path, const struct stat& status, bool mayWrite) {
    if (!S_ISREG(status.st_mode))
        return refused(path, std::string("it is ") + kindOf(status.st_mode));
    if (status.st_uid != ::geteuid() && status.st_uid != 0)
        return refused(path,
                       "it belongs to another user (uid " + std::to_string(status.st_uid) + ")");
    if (mayWrite && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        return refused(path,
                       std::string("other users may open it (mode ") + mode + ") and so hold it");
    }
    return SysResult::success();
}

// The open failed for want of rights (or of a writable file system): what stands at the name
// decides between a lock file this process may not take and something that is none.
FileLock::Status examineUnopened(const std::string& path, int openError, SysResult* result) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        // Nothing there, and this process may not make it.
        *result = SysResult::failure("open", path, openError);
        return FileLock::Status::Unwritable;
    }
    if (SysResult checked = checkLockFile(path, status, false); !checked) {
        *result = checked;
        return FileLock::Status::Refused;
    }
    *result = SysResult::failure("open", path, openError);
    return FileLock::Status::Unwritable;
}

int tryLock(int fd) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

} // namespace

FileLock FileLock::take(const std::string& path, std::chrono::milliseconds wait, Create create) {
    FileLock lock;
    // No link is followed (a lock file planted as a link must not make the program create or
    // lock a file elsewhere), and the open never waits for a FIFO's other end.
    lock.m_file.reset(::open(path.c_str(),
                             O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                                 (create == Create::Yes ? O_CREAT : 0),
                             0600));
    if (!lock.m_file.valid()) {
        const int error = errno;
        switch (error) {
        case ELOOP:
            lock.m_result = refused(path, "it is a link");
            lock.m_status = Status::Refused;
            break;
        case EISDIR:
            lock.m_result = refused(path, "it is a folder");
            lock.m_status = Status::Refused;
            break;
        case ENXIO: // a socket
            lock.m_result = refused(path, "it is not a regular file");
            lock.m_status = Status::Refused;
            break;
        case EACCES:
        case EPERM:
        case EROFS:
        case ETXTBSY:
            lock.m_status = examineUnopened(path, error, &lock.m_result);
            break;
        default:
            lock.m_result = SysResult::failure("open", path, error);
            break;
        }
        return lock;
    }
    struct stat status {};
    if (::fstat(lock.m_file.get(), &status) != 0) {
        lock.m_result = SysResult::failure("fstat", path, errno);
        lock.m_file.reset();
        return lock;
    }
    if (SysResult checked = checkLockFile(path, status, true); !checked) {
        lock.m_result = checked;
        lock.m_status = Status::Refused;
        lock.m_file.reset();
        return lock;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const int error = tryLock(lock.m_file.get());
        if (error == 0) {
            lock.m_status = Status::Held;
            return lock;
        }
        if (error != EWOULDBLOCK) {
            lock.m_result = SysResult::failure("flock", path, error);
            lock.m_file.reset();
            return lock;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(busyRetryPeriod);
    }
    lock.m_status = Status::Busy;
    lock.m_result = SysResult::failure("flock", path, EWOULDBLOCK);
    lock.m_file.reset();
    return lock;
}

std::optional<LockHolder> lockHolder(const std::string& path) {
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0)
        return std::nullopt;
    char device[64];
    std::snprintf(device, sizeof device, "%02x:%02x:%llu", ::major(file.st_dev),
                  ::minor(file.st_dev), static_cast<unsigned long long>(file.st_ino));
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has "->" after the number.
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, where;
        long pid = 0;
        if (!(fields >> number >> kind) || kind == "->" || kind != "FLOCK")
            continue;
        if (!(fields >> mode >> access >> pid >> where) || where != device || pid <= 0)
            continue;
        struct stat process {};
        if (::stat(("/proc/" + std::to_string(pid)).c_str(), &process) != 0)
            return std::nullopt;
        return LockHolder{static_cast<pid_t>(pid), process.st_uid};
    }
    return std::nullopt;
}

} // namespace zavrin
