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

SysResult checkAppendable(const std::string& path) {
    if (path.find('\0') != std::string::npos)
        return SysResult::failure("open", path, EINVAL);
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return SysResult::failure("open", path, EISDIR);
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
            return SysResult::failure("open", path, errno);
        return SysResult::success();
    }
    if (errno != ENOENT && errno != ENOTDIR)
        return SysResult::failure("open", path, errno);
    const size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    if (::stat(folder.c_str(), &info) != 0)
        return SysResult::failure("folder", folder, errno);
    if (!S_ISDIR(info.st_mode))
        return SysResult::failure("folder", folder, ENOTDIR);
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return SysResult::failure("folder", folder, errno);
    return SysResult::success();
}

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
    if (const SysResult written = writeAll(file.get(), bytes); !written) {
        // The part that fitted would be a cut line, continued by whatever comes next.
        if (::ftruncate(file.get(), before.st_size) != 0)
            return SysResult::failure("ftruncate", path, errno);
        return SysResult::failure("write", path, written.error());
    }
    return SysResult::success();
}

} // namespace zavrin
