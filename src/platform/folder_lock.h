#pragma once

#include "platform/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>

namespace zavrin {

// Holds an exclusive lock on a folder for its lifetime, so that programs that look at files in
// it and then replace or take them do so one at a time. A file cannot carry such a lock when it
// is replaced by a new one; its folder can. Without the folder there is nothing to lock, and the
// lock is a no-op.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder)
        : m_folder(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (m_folder.valid())
            while (::flock(m_folder.get(), LOCK_EX) != 0 && errno == EINTR) {
            }
    }

private:
    UniqueFd m_folder;
};

} // namespace zavrin
