#include "setup/uninstall_action.h"

#include "setup/install_action.h"
#include "setup/uninstall_script.h"

#include <cstdio>
#include <thread>

namespace zavrin {

std::string removeInstallation(SetupEnvironment& environment, UiLanguage language) {
    (void)environment.keyStore->deleteKey(uninstallKeyName());

    environment.services->stopService();
    std::this_thread::sleep_for(environment.afterServiceStop);
    environment.services->removeService();
    std::this_thread::sleep_for(environment.afterServiceRemoval);

    for (const auto folder : {SpecialFolder::CommonDesktop, SpecialFolder::Desktop,
                              SpecialFolder::CommonPrograms, SpecialFolder::Programs})
        std::remove((environment.folders.path(folder) + "/" + desktopEntryFileName()).c_str());
    // The icon the entries named, from both themes it may have gone to.
    for (const std::string& folder : {environment.folders.commonIcons, environment.folders.icons})
        for (const std::string& file : programIconFiles(folder))
            std::remove(file.c_str());

    const std::string script = uninstallScriptPath(temporaryFolderOf(environment));
    const std::string executable = environment.executablePath ? environment.executablePath() : "";
    if (executable.empty() ||
        !writeUninstallScript(script, uninstallScriptText(executable, script, language)))
        return {};
    return script;
}

} // namespace zavrin
