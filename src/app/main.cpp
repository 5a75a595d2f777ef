// The executable: Qt on the main thread running the start-up routine, beside the thread that
// waits for the exit flag. Where nobody can see a window (no display, or the service) there is
// no QApplication and no widget: the start-up routine's boxes print to standard error and the
// program runs without its window.
#include "app/app_startup.h"
#include "app/command_line.h"
#include "app/headless_run.h"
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
#include "platform/product_identity.h"
#include "setup/installer_window.h"
#include "setup/uninstaller_window.h"
#include "toolkit/toolkit.h"
#include "toolkit/toolkit_screen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <QApplication>
#include <QCoreApplication>

namespace {

using namespace zavrin;

// zavrinctl's ways in: the user's control socket (the system service's for root), which the
// first copy takes, and the socket of this copy's settings file, which only this copy can hold
// (one program per settings file) and which `zavrinctl --settings` of that file reaches.
// Without them the program runs all the same and says why on standard error.
template <typename Program> void openControlSocket(Program& window) {
    const std::string path = control::defaultControlSocketPath();
    if (path.empty()) {
        std::fprintf(stderr,
                     "zavrin: no control socket, since %s; zavrinctl can only read the settings "
                     "file\n",
                     control::noControlSocketReason().c_str());
        return;
    }
    const control::ControlListen listen = window.openControlSocket(path);
    const std::string settingsFile = window.forwarder().settingsFile();
    const std::string ownPath = control::settingsControlSocketPath(settingsFile);
    const control::ControlListen own =
        ownPath.empty() ? control::ControlListen{control::ControlListen::Status::Failed,
                                                 "its folder cannot be resolved"}
                        : window.forwarder().listenAlsoAt(ownPath);
    switch (own.status) {
    case control::ControlListen::Status::Listening:
        break;
    case control::ControlListen::Status::InUse:
        std::fprintf(stderr, "zavrin: another running copy answers at %s\n", ownPath.c_str());
        break;
    case control::ControlListen::Status::Failed:
        std::fprintf(stderr, "zavrin: no control socket for the settings file %s: %s\n",
                     settingsFile.c_str(), own.message.c_str());
        break;
    }
    switch (listen.status) {
    case control::ControlListen::Status::Listening:
        return;
    case control::ControlListen::Status::InUse:
        if (own.status == control::ControlListen::Status::Listening)
            std::fprintf(stderr,
                         "zavrin: another running copy answers at %s; zavrinctl reaches this one "
                         "with --settings %s\n",
                         path.c_str(), settingsFile.c_str());
        else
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

// The main window's road where nobody can see one: the same rows, socket and close, no widget.
// `ready` (the service's) hears once requests can come: a status asked the moment systemd
// reports the service started finds it.
void runWithoutWindow(AppSettings& settings, RunMode mode, ProcessFlags& flags,
                      StopSignalWatcher* stopSignals, const std::function<void()>& ready) {
    HeadlessRun run(settings, mode, flags);
    if (stopSignals)
        stopSignals->setCloseAction([&run] { run.close(); });
    openControlSocket(run);
    if (ready)
        ready();
    run.exec();
    if (mode == RunMode::Desktop)
        endProcessNow(0);
}

// Which windows a start can open: none where nobody can see them.
enum class Seen { Shown, ByNobody };

StartupResult startUp(RunMode mode, const std::string& commandLine, StopSignalWatcher* stopSignals,
                      Seen display, const std::function<void()>& ready = {}) {
    SystemLauncher launcher;
    StartupEnvironment environment(processFlags());
    environment.commandLine =
        QCoreApplication::instance() ? std::optional<std::string>(commandLine) : std::nullopt;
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
    if (display == Seen::ByNobody) {
        // The other windows' roads end where nobody can see them, before they would open.
        windows.mainWindow = [stopSignals, &ready](AppSettings& settings, RunMode runMode,
                                                   StartMinimized, ProcessFlags& flags) {
            runWithoutWindow(settings, runMode, flags, stopSignals, ready);
        };
        return appStartup(mode, environment, windows);
    }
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
    // A service has no desktop; without a display (and no platform asked for) the window
    // platform would not even start. Either runs with QtCore alone, and nothing waits on a window.
    const Seen display = requestsServiceMode(joinArguments(argc, argv)) ||
                                 (toolkit::environmentHasNoDisplay() && !platformChosen(argc, argv))
                             ? Seen::ByNobody
                             : Seen::Shown;
    std::unique_ptr<QCoreApplication> application;
    if (display == Seen::ByNobody) {
        application = std::make_unique<QCoreApplication>(argc, argv);
        QCoreApplication::setApplicationName(QString::fromUtf8(product::title));
        toolkit::setUnattended(true);
    } else {
        // Qt takes its own options (-platform, -style, ...) out of argv; the rest is ours.
        application = std::make_unique<QApplication>(argc, argv);
        toolkit::nameApplication();
        toolkit::keepDialogsOnScreen();
        toolkit::setUnattended(toolkit::platformShowsNothing());
    }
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
    hooks.runStartup = [&commandLine, &stopSignals, display] {
        startUp(RunMode::Desktop, commandLine, stopSignals.get(), display);
    };
    hooks.runServiceDispatcher = [&commandLine] {
        return runServiceDispatcher(
            processFlags(), [&commandLine](const std::function<void()>& ready) {
                startUp(RunMode::Service, commandLine, nullptr, Seen::ByNobody, ready);
            });
    };
    runProcessEntry(commandLine, processFlags(), hooks);
    // The primary thread is ending the process; join it in that rather than run destructors.
    endProcessNow(0);
}
