#pragma once

#include "logging/ui_language.h"
#include "setup/setup_environment.h"

#include <optional>
#include <string>
#include <vector>

namespace zavrin {

struct AppSettings;

// What the installer window's fields say.
struct InstallChoices {
    std::string directory;
    bool startMenuEntry = true;
    bool desktopEntry = true;
    bool allUsers = false;
    bool runWhenDone = true;
    bool registerService = false;
};

struct InstallOutcome {
    // Why nothing at all was done, not even a folder made.
    enum class Refusal {
        None,
        NoHome,  // the per-user places would lie in a home that is not the user's own
        NotUtf8, // the folder's name is not UTF-8, which desktop entries and units cannot name
    };
    Refusal refused = Refusal::None;
    // The program is at its target (copied, or it already ran from there); every later step
    // depends on it.
    bool copied = false;
    // The install folder, ending in "/", and the installed executable in it.
    std::string directory;
    std::string targetPath;
    // The service registration's status word, when it was asked for.
    std::optional<std::string> serviceStatus;
};

// The menu entry and desktop entry file name: title and the English version text.
std::string desktopEntryFileName();

// The program icon in an icon theme folder (~/.local/share/icons, say): one PNG per size of
// the theme's hicolor folders and the drawing as the scalable one. The desktop entries name it.
std::vector<std::string> programIconFiles(const std::string& iconsFolder);

// Copies the running executable into the chosen folder (every missing level created, a
// read-only copy there replaced), with zavrinctl when it stands beside the running executable,
// and, once the program is there, writes the desktop entries with the program icon, the product
// key and the uninstall entry, the settings file beside the copy and, when chosen, the service.
// Nothing after the copy is written when the copy failed, and nothing at all when the install is
// refused (InstallOutcome::Refusal).
InstallOutcome performInstall(const InstallChoices& choices, const AppSettings& settings,
                              SetupEnvironment& environment);

// Why `home` cannot serve, for a message (UTF-8; the folder's bytes as they are).
std::string homeProblemText(const HomeFolder& home, UiLanguage language);

// Starts the installed copy in its folder with " NoInstall"; the shell's result value.
int startInstalledCopy(const InstallOutcome& outcome, SetupEnvironment& environment);

} // namespace zavrin
