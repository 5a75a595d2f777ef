#include "platform/append_file.h"

#include "platform/descriptor_io.h"
#include "platform/link_rule.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zavrin {

namespace {
constexpr const char* notRegular = "not a regular file, so it is not written";
} // namespace

SysResult appendToFile(const std::string& path, std::string_view bytes) {
    // A path with a zero byte inside would silently name a different file.
    if (path.find('\0') != std::string::npos)
        return SysResult::failure("open", path, EINVAL);
    std::string end = path;
    if (SysResult followed = followLinksAsKernelWould(end); !followed)
        return followed;
    // A link put at the end since is not followed. Only a regular file is opened in a way that
    // may wait (for a lease holder to let go, at most the kernel's lease-break-time); anything
    // else, a FIFO above all, fails the open at once instead of holding the writer for ever.
    struct stat found {};
    const bool regular = ::lstat(end.c_str(), &found) == 0 && S_ISREG(found.st_mode);
    UniqueFd file(::open(
        end.c_str(),
        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | (regular ? 0 : O_NONBLOCK), 0644));
    if (!file.valid()) {
        // A FIFO without a reader, or a socket.
        if (errno == ENXIO)
            return SysResult::refusal("open", end, errno, notRegular);
        return SysResult::failure("open", end, errno);
    }
    struct stat before {};
    if (::fstat(file.get(), &before) != 0)
        return SysResult::failure("fstat", end, errno);
    if (!S_ISREG(before.st_mode))
        return SysResult::refusal("open", end, EINVAL, notRegular);
    if (SysResult own = checkFileInSharedFolder(end, before); !own)
        return own;
    if (!writeAll(file.get(), bytes)) {
        const int error = errno;
        // The part that fitted would be a cut line, continued by whatever comes next.
        if (::ftruncate(file.get(), before.st_size) != 0)
            return SysResult::failure("ftruncate", path, errno);
        return SysResult::failure("write", path, error);
    }
    return SysResult::success();
}

} // namespace zavrin
