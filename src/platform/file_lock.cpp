#include "platform/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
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

} // namespace zavrin
