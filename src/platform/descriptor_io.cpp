#include "platform/descriptor_io.h"

#include <cerrno>
#include <unistd.h>

namespace zavrin {

SysResult writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return SysResult::failure("write", "", errno);
        // Not for files and sockets; a device that takes nothing would loop forever.
        if (written == 0)
            return SysResult::failure("write", "", EIO);
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return success();
}

SysResult readToEnd(int fd, std::string& out) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return SysResult::failure("read", "", errno);
        if (got == 0)
            return success();
        out.append(buffer, static_cast<size_t>(got));
    }
}

} // namespace zavrin
