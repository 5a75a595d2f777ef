#include "platform/append_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zavrin {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool valid() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

SysResult appendToFile(const std::string& path, std::string_view bytes) {
    // A path with a zero byte inside would silently name a different file.
    if (path.find('\0') != std::string::npos)
        return SysResult::failure("open", path, EINVAL);
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!file.valid())
        return SysResult::failure("open", path, errno);
    // One write call in practice; a short write (full disk, signal) continues where it stopped
    // rather than leaving half a line followed by the next batch.
    while (!bytes.empty()) {
        ssize_t written = ::write(file.fd(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return SysResult::failure("write", path, errno);
        }
        if (written == 0)
            return SysResult::failure("write", path, EIO);
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return SysResult::success();
}

} // namespace zavrin
