#include "storage/file_bytes.h"

#include "platform/descriptor_io.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace zavrin {

Result<std::string> readWholeFile(const std::string& path, FinalLink finalLink) {
    // Not blocking in the open, and nothing but a regular file: a pipe would hold the caller
    // until some writer came, a device such as /dev/zero would never end.
    const UniqueFd file(
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK |
                                 (finalLink == FinalLink::Follow ? 0 : O_NOFOLLOW)));
    if (!file.valid())
        return Error::system("open", path, errno);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0)
        return Error::system("fstat", path, errno);
    if (!S_ISREG(status.st_mode))
        return Error::message(path + " is not a regular file", EINVAL);
    std::string content;
    if (const SysResult read = readToEnd(file.get(), content); !read)
        return Error::system("read", path, read.error());
    return content;
}

} // namespace zavrin
