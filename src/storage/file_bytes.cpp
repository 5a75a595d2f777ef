#include "storage/file_bytes.h"

#include "platform/descriptor_io.h"
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace zavrin {

std::optional<std::string> readWholeFile(const std::string& path, FinalLink finalLink) {
    // Not blocking in the open, and nothing but a regular file: a pipe would hold the caller
    // until some writer came, a device such as /dev/zero would never end.
    const UniqueFd file(
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK |
                                 (finalLink == FinalLink::Follow ? 0 : O_NOFOLLOW)));
    struct stat status {};
    if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    std::string content;
    if (!readToEnd(file.get(), content))
        return std::nullopt;
    return content;
}

} // namespace zavrin
