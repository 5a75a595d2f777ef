#pragma once

#include "platform/home_folder.h"

#include <string>

namespace zavrin {

// The shell folders the installer and uninstaller write into, by the identifiers the windows
// use for them.
enum class SpecialFolder {
    Programs = 2,
    Desktop = 16,
    CommonPrograms = 23,
    CommonDesktop = 25,
    ProgramFiles = 38,
};

// Where each folder is, without a trailing "/"; empty where there is none to use (a folder in a
// home that is not the user's own). Tests build one under a temporary root so that nothing
// touches the user's real desktop or menus.
struct SpecialFolders {
    // The home the per-user folders were taken from, and whether it could serve.
    HomeFolder home;
    std::string desktop;
    // Linux has no desktop shared by all users: the user's own serves.
    std::string commonDesktop;
    std::string programs;
    std::string commonPrograms;
    std::string programFiles;
    // The icon themes beside the menus: the one the user's entries find their icon in, and the
    // one for every user's.
    std::string icons;
    std::string commonIcons;

    std::string path(SpecialFolder folder) const;

    // The XDG locations: the desktop from $XDG_DESKTOP_DIR or user-dirs.dirs (default
    // ~/Desktop); Programs = $XDG_DATA_HOME/applications (default ~/.local/share/applications);
    // common Programs = /usr/local/share/applications; Program Files = /opt as root, otherwise
    // ~/.local/opt; icons = $XDG_DATA_HOME/icons, common icons = /usr/local/share/icons. A
    // folder that would lie in an unusable home (see findHomeFolder) is empty, never one in a
    // shared folder such as /tmp.
    static SpecialFolders forThisUser();

    // Every folder under `root`: root/Desktop, root/applications, root/common-applications,
    // root/opt, root/icons, root/common-icons.
    static SpecialFolders under(const std::string& root);
};

} // namespace zavrin
