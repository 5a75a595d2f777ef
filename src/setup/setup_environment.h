#pragma once

#include "platform/key_store.h"
#include "platform/program_launcher.h"
#include "platform/service_manager.h"
#include "platform/special_folders.h"
#include "platform/system_version.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace zavrin {

// What the installer and the uninstaller take from the system. Tests hand in a key store,
// folders and a unit folder under temporary roots, so nothing touches the real system.
struct SetupEnvironment {
    KeyStore* keyStore = nullptr;
    SpecialFolders folders;
    ServiceManager* services = nullptr;
    ProgramLauncher* launcher = nullptr;
    SystemVersionQuery systemVersion = zavrin::systemVersion;
    // Full path of the running executable.
    std::function<std::string()> executablePath;
    // Where the uninstall script goes; empty: $TMPDIR, else /tmp.
    std::string temporaryFolder;
    // Ends the process with the code. The real one never returns; a test's may.
    std::function<void(int code)> endProcess;
    // The uninstaller's pauses after the service stop and after its removal, so that the
    // service manager has let go of the program before its files go.
    std::chrono::milliseconds afterServiceStop{500};
    std::chrono::milliseconds afterServiceRemoval{2000};
};

// The real system's services, owned together, for the process entry.
class SystemSetup {
public:
    // `keyStoreRoot`: the same root the start-up routine reads the product key from.
    SystemSetup(const std::string& keyStoreRoot, std::function<void(int)> endProcess);
    SetupEnvironment& environment() { return m_environment; }

private:
    KeyStore m_keyStore;
    ServiceManager m_services;
    SystemLauncher m_launcher;
    SetupEnvironment m_environment;
};

// The temporary folder: the environment's, else $TMPDIR when absolute, else /tmp.
std::string temporaryFolderOf(const SetupEnvironment& environment);

// Registry-style names of the two keys the installation writes.
std::string uninstallKeyName();

} // namespace zavrin
