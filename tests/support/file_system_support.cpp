#include "support/file_system_support.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zavrin::test {

SmallFileSystem::SmallFileSystem(const std::string& options) : m_mountPoint(m_folder.file("fs")) {
    std::filesystem::create_directory(m_mountPoint);
    if (::mount("zavrin-test", m_mountPoint.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.c_str()) == 0) {
        m_mounted = true;
        return;
    }
    m_skipReason = std::string("needs root or CAP_SYS_ADMIN to mount a small tmpfs (mount: ") +
                   std::strerror(errno) + ")";
}

SmallFileSystem::~SmallFileSystem() {
    if (m_mounted)
        ::umount2(m_mountPoint.c_str(), MNT_DETACH);
}

bool SmallFileSystem::fillWith(const std::string& name) const {
    const int fd = ::open(file(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == ENOSPC;
    static const char block[4096] = {};
    bool full = false;
    // Bounded by the size of the file system; the cap only guards against a file system that
    // never fills.
    for (int written = 0; written < 1 << 16; ++written) {
        if (::write(fd, block, sizeof block) < 0) {
            full = errno == ENOSPC;
            break;
        }
    }
    ::close(fd);
    return full;
}

void handToUnprivileged(const std::string& path) {
    if (::geteuid() == 0)
        (void)!::lchown(path.c_str(), unprivilegedId, unprivilegedId);
}

int runUnprivileged(const std::function<int()>& check) {
    if (::geteuid() != 0)
        return check();
    const pid_t child = ::fork();
    if (child < 0)
        return couldNotDropRights;
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(unprivilegedId) != 0 ||
            ::setuid(unprivilegedId) != 0)
            ::_exit(couldNotDropRights);
        ::_exit(check());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace zavrin::test
