#include "platform/home_folder.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zavrin {

namespace {

// The user database's home of the effective user; empty when it names none.
std::string homeFromUserDatabase() {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 4096);
    // A long entry (many groups, a long GECOS field) asks for a bigger buffer, a few times.
    for (int attempt = 0; attempt < 6; ++attempt) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        if (error != 0 || !found || !found->pw_dir)
            return {};
        return found->pw_dir;
    }
    return {};
}

} // namespace

HomeFolder checkHomeFolder(const std::string& path) {
    if (path.empty())
        return {HomeFolder::Status::Unknown, {}};
    struct stat info {};
    if (path.front() != '/' || ::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return {HomeFolder::Status::Missing, path};
    if (info.st_uid != ::geteuid())
        return {HomeFolder::Status::NotOwned, path};
    if (info.st_mode & S_IWOTH)
        return {HomeFolder::Status::OpenToAll, path};
    return {HomeFolder::Status::Usable, path};
}

HomeFolder findHomeFolder() {
    const char* home = std::getenv("HOME");
    return checkHomeFolder(home && home[0] ? std::string(home) : homeFromUserDatabase());
}

} // namespace zavrin
