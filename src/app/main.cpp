// The executable: Qt on the main thread running the start-up routine, beside the thread that
// waits for the exit flag.
#include "app/app_startup.h"
#include "app/command_line.h"
#include "app/main_window.h"
#include "app/main_window_menus.h"
#include "app/process_entry.h"
#include "app/process_flags.h"
#include "app/service_mode.h"
#include "app/stop_signal_watcher.h"
#include "control/control_client.h"
#include "info/splash_window.h"
#include "platform/executable_path.h"
#include "platform/home_folder.h"
#include "platform/key_store.h"
#include "platform/process_limits.h"
#include "setup/installer_window.h"
#include "setup/uninstaller_window.h"
#include "toolkit/toolkit.h"
#include "toolkit/toolkit_screen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <QApplication>

namespace {

using namespace zavrin;

// zavrinctl's way in: the user's control socket, or the system service's for root. Without one
// the program runs all the same and says why on standard error.
void openControlSocket(MainWindow& window) {
    const std::string path = control::defaultControlSocketPath();
    if (path.empty()) {
        std::fputs("zavrin: no control socket, since XDG_RUNTIME_DIR names no folder and this "
                   "user has no /run/user folder; zavrinctl can only read the settings file\n",
                   stderr);
        return;
    }
    const control::ControlListen listen = window.openControlSocket(path);
    switch (listen.status) {
    case control::ControlListen::Status::Listening:
        return;
    case control::ControlListen::Status::InUse:
        std::fprintf(stderr,
                     "zavrin: another running copy answers at %s; this one runs without a "
                     "control socket, and zavrinctl talks to the other\n",
                     path.c_str());
        return;
    case control::ControlListen::Status::Failed:
        std::fprintf(stderr, "zavrin: no control socket at %s: %s\n", path.c_str(),
                     listen.message.c_str());
        return;
    }
}

void openMainWindow(AppSettings& settings, RunMode mode, StartMinimized startMinimized,
                    ProcessFlags& flags, StopSignalWatcher* stopSignals) {
    MainWindow window(settings, mode, startMinimized, flags);
    // Only now is there a window whose close sequence a signal can run: its rows are loaded,
    // the restart has run and the log writer is up.
    if (stopSignals)
        stopSignals->setCloseAction([&window] { window.runCommand(commandExit); });
    openControlSocket(window);
    window.exec();
    // In normal mode the window's close sequence has already ended the process; if it ever
    // returns here, end now rather than destroy records whose engine threads may still run.
    if (mode == RunMode::Desktop)
        endProcessNow(0);
}

StartupResult startUp(RunMode mode, const std::string& commandLine,
                      StopSignalWatcher* stopSignals) {
    SystemLauncher launcher;
    StartupEnvironment environment(processFlags());
    environment.commandLine =
        QApplication::instance() ? std::optional<std::string>(commandLine) : std::nullopt;
    environment.keyStoreRoot = KeyStore::defaultRoot();
    environment.home = findHomeFolder();
    environment.executablePath = [] { return executablePath(); };
    environment.launcher = &launcher;
    environment.systemVersion = systemVersion;
    // The socket layer needs no start on this platform.
    environment.startSockets = [] { return true; };
    environment.endProcess = endProcessNow;

    SystemSetup setup(environment.keyStoreRoot, endProcessNow);
    StartupWindows windows;
    windows.mainWindow = [stopSignals](AppSettings& settings, RunMode windowMode,
                                       StartMinimized startMinimized, ProcessFlags& flags) {
        openMainWindow(settings, windowMode, startMinimized, flags, stopSignals);
    };
    windows.uninstaller = [&setup](AppSettings& settings) {
        runUninstaller(settings, setup.environment());
    };
    windows.installer = [&setup](AppSettings& settings) {
        runInstaller(settings, setup.environment());
    };
    windows.renderingSplash = [&setup](AppSettings& settings) {
        SplashOptions options;
        options.openInstaller = [&setup, &settings] {
            runInstaller(settings, setup.environment());
        };
        SplashWindow splash(settings, std::move(options));
        splash.exec();
    };
    return appStartup(mode, environment, windows);
}

// A platform named in the environment or on the command line is the user's choice.
bool platformChosen(int argc, char** argv) {
    if (const char* named = std::getenv("QT_QPA_PLATFORM"); named && *named)
        return true;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0)
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv) {
    // The settings file's name comes from this path for the whole run, even once the installer
    // has replaced the file it names.
    (void)executablePath();
    raiseDescriptorLimit();
    if (requestsServiceMode(joinArguments(argc, argv)))
        prepareServiceProcess();
    // Without a display the default platform would not even start; the offscreen one runs the
    // program all the same, and nothing then waits on a window.
    if (toolkit::environmentHasNoDisplay() && !platformChosen(argc, argv))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt takes its own options (-platform, -style, ...) out of argv; the rest is ours.
    QApplication application(argc, argv);
    toolkit::nameApplication();
    toolkit::keepDialogsOnScreen();
    toolkit::setUnattended(toolkit::platformShowsNothing());
    const std::string commandLine = joinArguments(argc, argv);

    // A service keeps SIGTERM as its stop control (the dispatcher routes it); the window program
    // ends on the stop signals as File -> Exit does, and before its main window as Cancel does
    // there: at once, with code 0.
    std::unique_ptr<StopSignalWatcher> stopSignals;
    if (!requestsServiceMode(commandLine)) {
        if (const int readEnd = routeWindowStopSignals(); readEnd >= 0)
            stopSignals =
                std::make_unique<StopSignalWatcher>(readEnd, [](int) { endProcessNow(0); });
    }

    ProcessEntryHooks hooks;
    hooks.runStartup = [&commandLine, &stopSignals] {
        startUp(RunMode::Desktop, commandLine, stopSignals.get());
    };
    hooks.runServiceDispatcher = [&commandLine] {
        return runServiceDispatcher(
            processFlags(), [&commandLine] { startUp(RunMode::Service, commandLine, nullptr); });
    };
    runProcessEntry(commandLine, processFlags(), hooks);
    // The primary thread is ending the process; join it in that rather than run destructors.
    endProcessNow(0);
}
