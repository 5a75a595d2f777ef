#include "platform/append_file.h"

#include "platform/descriptor_io.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zavrin {

SysResult appendToFile(const std::string& path, std::string_view bytes) {
    // A path with a zero byte inside would silently name a different file.
    if (path.find('\0') != std::string::npos)
        return SysResult::failure("open", path, EINVAL);
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!file.valid())
        return SysResult::failure("open", path, errno);
    struct stat before {};
    if (::fstat(file.get(), &before) != 0)
        return SysResult::failure("fstat", path, errno);
    if (const SysResult written = writeAll(file.get(), bytes); !written) {
        // The part that fitted would be a cut line, continued by whatever comes next.
        if (::ftruncate(file.get(), before.st_size) != 0)
            return SysResult::failure("ftruncate", path, errno);
        return SysResult::failure("write", path, written.error());
    }
    return SysResult::success();
}

} // namespace zavrin
