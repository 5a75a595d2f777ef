#pragma once

#include "app/process_flags.h"
#include "app/run_options.h"
#include "platform/home_folder.h"
#include "platform/program_launcher.h"
#include "platform/system_version.h"
#include "storage/app_settings.h"

#include <functional>
#include <optional>
#include <string>

namespace zavrin {

class SettingsLoadUi;

// The windows of other subsystems that the start-up routine opens, each modal on the calling
// thread. An empty hook is a window this build does not have yet: its path ends the run.
struct StartupWindows {
    // The agreement window; true when accepted. Empty: the real agreement window.
    std::function<bool(AppSettings&)> agreement;
    std::function<void(AppSettings&)> uninstaller;
    // The installer window, opened directly on systems below major version 5.
    std::function<void(AppSettings&)> installer;
    // The rendering splash, which opens the installer window itself (major version 5 and up).
    std::function<void(AppSettings&)> renderingSplash;
    // The main window; returns when it has closed (in normal mode it ends the process itself).
    std::function<void(AppSettings&, RunMode, StartMinimized, ProcessFlags&)> mainWindow;
};

// Everything the start-up routine takes from the system, so that tests can hand in their own.
struct StartupEnvironment {
    explicit StartupEnvironment(ProcessFlags& processFlags) : flags(processFlags) {}

    ProcessFlags& flags;
    // The program's arguments joined by blanks; nullopt when the application object that holds
    // them does not exist.
    std::optional<std::string> commandLine = std::string();
    // The settings file; empty: the one beside the running executable.
    std::string settingsPath;
    // Root of the key store that holds the product key; empty where there is none to trust
    // (no home of the user's own): then no product key is read and nothing is installed.
    std::string keyStoreRoot;
    // The user's home, for saying why there is no key store.
    HomeFolder home{HomeFolder::Status::Usable, {}};
    // Full path of the running executable; empty when it cannot be found.
    std::function<std::string()> executablePath;
    ProgramLauncher* launcher = nullptr;
    SystemVersionQuery systemVersion;
    // The socket layer's start; false when it is not available.
    std::function<bool()> startSockets;
    // Ends the process with the code. The real one never returns; a test's may, and the
    // start-up routine then returns at once.
    std::function<void(int code)> endProcess;
    // The settings load's questions; null: the real language chooser and message boxes.
    SettingsLoadUi* loadUi = nullptr;
};

// The road a start took, for the caller and for tests.
enum class StartupPath {
    Usage,       // usage message shown
    Hint,        // unknown command line: hint shown
    Uninstaller, // uninstaller window closed
    FatalError,  // a fatal initialisation error, process ended with -1
    SocketsUnavailable,
    Cancelled,         // Cancel to an install question: process ended with 0
    AgreementDeclined, // before a run without install: process ended with 0
    HandedOver,        // the installed copy was started: process ended with 0
    Installation,      // the installation path ran (or ended after the agreement)
    MainWindow,        // the main window ran and closed
    SettingsInUse,     // another running copy holds the settings file: process ended with 1
};

struct StartupResult {
    StartupPath path = StartupPath::Usage;
    // Set when the routine ended the process (through endProcess) instead of ending the run.
    std::optional<int> exitCode;
};

// Loads the settings, reads the command line, takes the run, install, hand-over or uninstall
// path and opens the windows of that path. Ending the run sets AppExitFlag (not in service mode)
// and returns.
StartupResult appStartup(RunMode mode, StartupEnvironment& environment,
                         const StartupWindows& windows);

} // namespace zavrin
