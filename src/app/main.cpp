// The executable: Qt on the main thread running the start-up routine, beside the thread that
// waits for the exit flag.
#include "app/app_startup.h"
#include "app/command_line.h"
#include "app/main_window.h"
#include "app/process_entry.h"
#include "app/process_flags.h"
#include "app/service_mode.h"
#include "info/splash_window.h"
#include "platform/executable_path.h"
#include "platform/key_store.h"
#include "platform/process_limits.h"
#include "setup/installer_window.h"
#include "setup/uninstaller_window.h"
#include "toolkit/toolkit.h"

#include <QApplication>

namespace {

using namespace zavrin;

void openMainWindow(AppSettings& settings, bool serviceMode, bool startMinimizedOption,
                    ProcessFlags& flags) {
    MainWindow window(settings, serviceMode, startMinimizedOption, flags);
    window.exec();
    // In normal mode the window's close sequence has already ended the process; if it ever
    // returns here, end now rather than destroy records whose engine threads may still run.
    if (!serviceMode)
        endProcessNow(0);
}

StartupResult startUp(bool serviceMode, const std::string& commandLine) {
    SystemLauncher launcher;
    StartupEnvironment environment(processFlags());
    environment.commandLine =
        QApplication::instance() ? std::optional<std::string>(commandLine) : std::nullopt;
    environment.keyStoreRoot = KeyStore::defaultRoot();
    environment.executablePath = [] { return executablePath(); };
    environment.launcher = &launcher;
    environment.systemVersion = systemVersion;
    // The socket layer needs no start on this platform.
    environment.startSockets = [] { return true; };
    environment.endProcess = endProcessNow;

    SystemSetup setup(environment.keyStoreRoot, endProcessNow);
    StartupWindows windows;
    windows.mainWindow = openMainWindow;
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
    return appStartup(serviceMode, environment, windows);
}

} // namespace

int main(int argc, char** argv) {
    raiseDescriptorLimit();
    if (requestsServiceMode(joinArguments(argc, argv)))
        prepareServiceProcess();
    // Qt takes its own options (-platform, -style, ...) out of argv; the rest is ours.
    QApplication application(argc, argv);
    toolkit::nameApplication();
    const std::string commandLine = joinArguments(argc, argv);

    ProcessEntryHooks hooks;
    hooks.runStartup = [&commandLine] { startUp(false, commandLine); };
    hooks.runServiceDispatcher = [&commandLine] {
        runServiceDispatcher(processFlags(), [&commandLine] { startUp(true, commandLine); });
    };
    runProcessEntry(commandLine, processFlags(), hooks);
    // The primary thread is ending the process; join it in that rather than run destructors.
    endProcessNow(0);
}
