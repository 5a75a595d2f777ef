#include "platform/link_rule.h"

#include <cerrno>
#include <climits>
#include <unistd.h>

namespace zavrin {

namespace {

// The kernel's own limit for a chain of links.
constexpr int maxLinkHops = 40;

bool sharedByAll(const struct stat& folder) {
    return S_ISDIR(folder.st_mode) && (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
}

// Whether the rule lets this process follow (or write) a thing of `owner` in `folder`.
bool ownedAsTheRuleWants(uid_t owner, const struct stat& folder) {
    return !sharedByAll(folder) || owner == ::geteuid() || owner == folder.st_uid;
}

std::string sharedFolderReason(const char* what, uid_t owner, const std::string& folder,
                               const char* consequence) {
    return std::string(what) + " belongs to another user (uid " + std::to_string(owner) +
           ") and lies in " + folder + ", a sticky folder every user may write into, so it is " +
           consequence;
}

} // namespace

std::string folderOfPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

SysResult followLinksAsKernelWould(std::string& path) {
    for (int hop = 0; hop < maxLinkHops; ++hop) {
        struct stat link {};
        if (::lstat(path.c_str(), &link) != 0)
            return errno == ENOENT ? SysResult::success()
                                   : SysResult::failure("lstat", path, errno);
        if (!S_ISLNK(link.st_mode))
            return SysResult::success();
        const std::string folder = folderOfPath(path);
        struct stat folderStatus {};
        if (::stat(folder.c_str(), &folderStatus) != 0)
            return SysResult::failure("stat", folder, errno);
        if (!ownedAsTheRuleWants(link.st_uid, folderStatus))
            return SysResult::refusal(
                "follow link", path, EACCES,
                sharedFolderReason("the link", link.st_uid, folder, "not followed"));
        char target[PATH_MAX];
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
        if (length < 0)
            return SysResult::failure("readlink", path, errno);
        if (static_cast<size_t>(length) == sizeof target)
            return SysResult::failure("readlink", path, ENAMETOOLONG);
        std::string next(target, static_cast<size_t>(length));
        path = next.front() == '/' ? next : folder + "/" + next;
    }
    return SysResult::failure("readlink", path, ELOOP);
}

SysResult checkFileInSharedFolder(const std::string& path, const struct stat& file) {
    const std::string folder = folderOfPath(path);
    struct stat folderStatus {};
    if (::stat(folder.c_str(), &folderStatus) != 0)
        return SysResult::failure("stat", folder, errno);
    if (ownedAsTheRuleWants(file.st_uid, folderStatus))
        return SysResult::success();
    return SysResult::refusal("open", path, EACCES,
                              sharedFolderReason("the file", file.st_uid, folder, "not written"));
}

} // namespace zavrin
