#include "platform/special_folders.h"

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace zavrin {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Relative XDG values are invalid and ignored, as the base directory rules say.
std::string xdgFolder(const char* name, const std::string& fallback) {
    const std::string value = environment(name);
    return !value.empty() && value.front() == '/' ? value : fallback;
}

// `home` + `below`, or nothing when the home cannot serve.
std::string inHome(const HomeFolder& home, const char* below) {
    return home.usable() ? home.path + below : std::string();
}

// The XDG_DESKTOP_DIR="$HOME/..." line of user-dirs.dirs; empty when there is none.
std::string desktopFromUserDirs(const HomeFolder& home) {
    const std::string configHome = xdgFolder("XDG_CONFIG_HOME", inHome(home, "/.config"));
    if (configHome.empty())
        return {};
    std::ifstream file(configHome + "/user-dirs.dirs");
    std::string line;
    static const std::string prefix = "XDG_DESKTOP_DIR=\"";
    while (std::getline(file, line)) {
        if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 || line.back() != '"')
            continue;
        std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        if (value.rfind("$HOME", 0) == 0) {
            if (!home.usable())
                return {};
            value = home.path + value.substr(5);
        }
        if (!value.empty() && value.front() == '/')
            return value;
    }
    return {};
}

} // namespace

std::string SpecialFolders::path(SpecialFolder folder) const {
    switch (folder) {
    case SpecialFolder::Programs:
        return programs;
    case SpecialFolder::Desktop:
        return desktop;
    case SpecialFolder::CommonPrograms:
        return commonPrograms;
    case SpecialFolder::CommonDesktop:
        return commonDesktop;
    case SpecialFolder::ProgramFiles:
        return programFiles;
    }
    return {};
}

SpecialFolders SpecialFolders::forThisUser() {
    SpecialFolders folders;
    folders.home = findHomeFolder();
    const HomeFolder& home = folders.home;
    std::string desktop = xdgFolder("XDG_DESKTOP_DIR", desktopFromUserDirs(home));
    if (desktop.empty())
        desktop = inHome(home, "/Desktop");
    folders.desktop = desktop;
    folders.commonDesktop = desktop;
    const std::string dataHome = xdgFolder("XDG_DATA_HOME", inHome(home, "/.local/share"));
    folders.programs = dataHome.empty() ? std::string() : dataHome + "/applications";
    folders.commonPrograms = "/usr/local/share/applications";
    folders.icons = dataHome.empty() ? std::string() : dataHome + "/icons";
    folders.commonIcons = "/usr/local/share/icons";
    folders.programFiles = ::geteuid() == 0 ? "/opt" : inHome(home, "/.local/opt");
    return folders;
}

SpecialFolders SpecialFolders::under(const std::string& root) {
    SpecialFolders folders;
    folders.home = {HomeFolder::Status::Usable, root};
    folders.desktop = root + "/Desktop";
    folders.commonDesktop = folders.desktop;
    folders.programs = root + "/applications";
    folders.commonPrograms = root + "/common-applications";
    folders.programFiles = root + "/opt";
    folders.icons = root + "/icons";
    folders.commonIcons = root + "/common-icons";
    return folders;
}

} // namespace zavrin
