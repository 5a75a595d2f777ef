#include "platform/folder_chain.h"

#include "platform/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace zavrin {

namespace {

SysResult makeLevel(const std::string& level, mode_t mode) {
    if (::mkdir(level.c_str(), mode) != 0)
        return errno == EEXIST ? SysResult::success() : SysResult::failure("mkdir", level, errno);
    const UniqueFd made(::open(level.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!made.valid())
        return SysResult::failure("open", level, errno);
    if (::fchmod(made.get(), mode) != 0)
        return SysResult::failure("fchmod", level, errno);
    return SysResult::success();
}

} // namespace

SysResult makeFolderChain(const std::string& folder, mode_t mode) {
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string level = folder.substr(0, slash);
        if (!level.empty() && level.back() != '/')
            if (SysResult made = makeLevel(level, mode); !made)
                return made;
        if (slash == std::string::npos)
            return SysResult::success();
    }
}

} // namespace zavrin
