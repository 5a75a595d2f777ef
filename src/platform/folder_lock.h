#pragma once

#include "platform/unique_fd.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <thread>

namespace zavrin {

// Holds an exclusive lock on a folder for its lifetime, so that programs that look at files in
// it and then replace or take them do so one at a time. A file cannot carry such a lock when it
// is replaced by a new one; its folder can. Without the folder there is nothing to lock, and the
// lock is a no-op.
//
// Every user who may read a folder may lock it, so the wait is bounded: after `patience` the
// holder goes on without the lock rather than hang on another user's. What must never be done
// by two at once needs a lock file that only its writers may open (FileLock).
class FolderLock {
public:
    explicit FolderLock(const std::string& folder,
                        std::chrono::milliseconds patience = std::chrono::seconds(5))
        : m_folder(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (!m_folder.valid())
            return;
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (::flock(m_folder.get(), LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) ||
                std::chrono::steady_clock::now() >= deadline) {
                m_folder.reset();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    bool held() const { return m_folder.valid(); }

private:
    UniqueFd m_folder;
};

} // namespace zavrin
