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

std::string homeFolder() {
    const std::string home = environment("HOME");
    return home.empty() ? "/tmp" : home;
}

// Relative XDG values are invalid and ignored, as the base directory rules say.
std::string xdgFolder(const char* name, const std::string& fallback) {
    const std::string value = environment(name);
    return !value.empty() && value.front() == '/' ? value : fallback;
}

// The XDG_DESKTOP_DIR="$HOME/..." line of user-dirs.dirs; empty when there is none.
std::string desktopFromUserDirs(const std::string& home) {
    std::ifstream file(xdgFolder("XDG_CONFIG_HOME", home + "/.config") + "/user-dirs.dirs");
    std::string line;
    static const std::string prefix = "XDG_DESKTOP_DIR=\"";
    while (std::getline(file, line)) {
        if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 || line.back() != '"')
            continue;
        std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        if (value.rfind("$HOME", 0) == 0)
            value = home + value.substr(5);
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
    const std::string home = homeFolder();
    std::string desktop = xdgFolder("XDG_DESKTOP_DIR", desktopFromUserDirs(home));
    if (desktop.empty())
        desktop = home + "/Desktop";
    SpecialFolders folders;
    folders.desktop = desktop;
    folders.commonDesktop = desktop;
    const std::string data = xdgFolder("XDG_DATA_HOME", home + "/.local/share");
    folders.programs = data + "/applications";
    folders.commonPrograms = "/usr/local/share/applications";
    folders.icons = data + "/icons";
    folders.commonIcons = "/usr/local/share/icons";
    folders.programFiles = ::geteuid() == 0 ? "/opt" : home + "/.local/opt";
    return folders;
}

SpecialFolders SpecialFolders::under(const std::string& root) {
    SpecialFolders folders;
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
