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

namespace zavrin {

namespace {

constexpr auto busyRetryPeriod = std::chrono::milliseconds(20);

// No link is followed: a lock file planted as a link must not make the program create or open
// a file elsewhere.
UniqueFd openLockFile(const std::string& path, FileLock::Create create, int* error) {
    UniqueFd file(::open(
        path.c_str(),
        O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create == FileLock::Create::Yes ? O_CREAT : 0), 0600));
    // A folder the program may not write can still hold a lock file made earlier.
    if (!file.valid() && (errno == EACCES || errno == EROFS))
        file.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    *error = file.valid() ? 0 : errno;
    return file;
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
    int error = 0;
    lock.m_file = openLockFile(path, create, &error);
    if (!lock.m_file.valid()) {
        lock.m_result = SysResult::failure("open", path, error);
        return lock;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        error = tryLock(lock.m_file.get());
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
