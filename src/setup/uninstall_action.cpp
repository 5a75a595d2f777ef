#include "setup/uninstall_action.h"

#include "platform/product_identity.h"
#include "setup/install_action.h"
#include "setup/uninstall_script.h"

#include <cstdio>
#include <thread>
#include <unistd.h>

namespace zavrin {

std::string removeInstallation(SetupEnvironment& environment, UiLanguage language) {
    (void)environment.keyStore->deleteKey(uninstallKeyName());

    environment.services->stopService();
    std::this_thread::sleep_for(environment.afterServiceStop);
    environment.services->removeService();
    std::this_thread::sleep_for(environment.afterServiceRemoval);

    for (const auto folder : {SpecialFolder::CommonDesktop, SpecialFolder::Desktop,
                              SpecialFolder::CommonPrograms, SpecialFolder::Programs}) {
        // A folder there is none of (no home of the user's own) holds no entry of ours.
        const std::string place = environment.folders.path(folder);
        if (!place.empty())
            std::remove((place + "/" + desktopEntryFileName()).c_str());
    }
    // The icon the entries named, from both themes it may have gone to.
    for (const std::string& theme : {environment.folders.commonIcons, environment.folders.icons})
        if (!theme.empty())
            for (const std::string& file : programIconFiles(theme))
                std::remove(file.c_str());

    // The files to remove are the installed copy's, as the key store names it: a copy elsewhere
    // that was started with -uninstall must not take the files beside it (its zavrinctl) along.
    const std::optional<std::string> installed =
        environment.keyStore->value(product::productKey, product::installedPathValueName);
    if (!installed || installed->empty() || installed->front() != '/')
        return {};
    const std::string folder = makeScriptFolder(temporaryFolderOf(environment));
    if (folder.empty())
        return {};
    const std::string script = uninstallScriptPath(folder);
    if (!writeUninstallScript(script, uninstallScriptText(*installed, script, language))) {
        ::rmdir(folder.c_str());
        return {};
    }
    return script;
}

} // namespace zavrin
