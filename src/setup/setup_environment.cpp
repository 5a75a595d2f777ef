#include "setup/setup_environment.h"

#include "platform/executable_path.h"
#include "platform/product_identity.h"

#include <cstdlib>

namespace zavrin {

SystemSetup::SystemSetup(const std::string& keyStoreRoot, std::function<void(int)> endProcess)
    : m_keyStore(keyStoreRoot), m_services(ServiceManager::configForThisProcess()) {
    m_environment.keyStore = &m_keyStore;
    m_environment.folders = SpecialFolders::forThisUser();
    m_environment.services = &m_services;
    m_environment.launcher = &m_launcher;
    m_environment.executablePath = [] { return zavrin::executablePath(); };
    m_environment.endProcess = std::move(endProcess);
}

std::string temporaryFolderOf(const SetupEnvironment& environment) {
    if (!environment.temporaryFolder.empty())
        return environment.temporaryFolder;
    const char* configured = std::getenv("TMPDIR");
    if (configured && configured[0] == '/')
        return configured;
    return "/tmp";
}

std::string uninstallKeyName() {
    return std::string(
               "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") +
           product::title + " " + product::versionText;
}

} // namespace zavrin
