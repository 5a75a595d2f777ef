#include "platform/atomic_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zavrin {

namespace {

// The temporary file until it has been put in place.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& path) : m_path(path + ".XXXXXX") {
        m_fd = ::mkostemp(m_path.data(), O_CLOEXEC);
        m_created = m_fd >= 0;
    }
    ~TemporaryFile() {
        closeFile();
        if (m_created && !m_placed)
            ::unlink(m_path.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    bool created() const { return m_created; }
    int fd() const { return m_fd; }
    const std::string& path() const { return m_path; }
    int closeFile() {
        if (m_fd < 0)
            return 0;
        const int rc = ::close(m_fd);
        m_fd = -1;
        return rc;
    }
    void placed() { m_placed = true; }

private:
    std::string m_path;
    int m_fd = -1;
    bool m_created = false;
    bool m_placed = false;
};

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

} // namespace

SysResult writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode,
                              ExistingFile existing) {
    TemporaryFile temporary(path);
    if (!temporary.created())
        return SysResult::failure("mkstemp", temporary.path(), errno);
    if (::fchmod(temporary.fd(), mode) != 0)
        return SysResult::failure("fchmod", temporary.path(), errno);
    if (!writeAll(temporary.fd(), bytes))
        return SysResult::failure("write", temporary.path(), errno);
    if (::fsync(temporary.fd()) != 0)
        return SysResult::failure("fsync", temporary.path(), errno);
    if (temporary.closeFile() != 0)
        return SysResult::failure("close", temporary.path(), errno);
    if (existing == ExistingFile::Keep) {
        // link() refuses an existing name; the temporary name goes either way.
        if (::link(temporary.path().c_str(), path.c_str()) != 0)
            return SysResult::failure("link", path, errno);
        return SysResult::success();
    }
    if (::rename(temporary.path().c_str(), path.c_str()) != 0)
        return SysResult::failure("rename", path, errno);
    temporary.placed();
    return SysResult::success();
}

} // namespace zavrin
