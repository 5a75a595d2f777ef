#include "setup/uninstall_script.h"

#include "platform/atomic_file.h"
#include "platform/executable_path.h"
#include "platform/product_identity.h"
#include "setup/setup_texts.h"
#include "storage/settings_file.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace zavrin {

namespace {

const char* const banner =
    "#######################################################################";

std::string parentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

namespace {

std::string withoutTrailingSlashes(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

} // namespace

std::string uninstallScriptPath(const std::string& folder) {
    return withoutTrailingSlashes(folder) + "/" + product::title + product::versionText + ".sh";
}

std::string makeScriptFolder(const std::string& temporaryFolder) {
    std::string pattern = withoutTrailingSlashes(temporaryFolder) + "/zavrin-uninstall.XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return {};
    return pattern;
}

std::string uninstallScriptText(const std::string& executablePath, const std::string& scriptPath,
                                UiLanguage language) {
    namespace texts = setupText::uninstallScriptText;
    const UiLanguage scriptLanguage = germanOnlyForOne(language);
    const std::string installFolder = parentOf(executablePath);
    const std::string executable = nameOf(executablePath);
    const std::string settingsFile = nameOf(settingsPathFor(executablePath));
    std::string text;
    const auto line = [&text](const std::string& content) { text += content + "\n"; };

    line(std::string(textOf(texts::createdBy, scriptLanguage)) + product::title + " " +
         product::versionText);
    line("cd /");
    // Without its folder the relative removals below must not run anywhere else.
    line("cd -- " + shellQuoted(installFolder) + " || exit 1");
    line("rm -f -- " + shellQuoted(executable));
    line("rm -f -- " + shellQuoted(product::companionExecutableName));
    line("rm -f -- " + shellQuoted(settingsFile));
    // The lock file the running program held on its settings file.
    line("rm -f -- " + shellQuoted(settingsLockPath(settingsFile)));
    line("cd ..");
    // rmdir leaves a folder that still holds the user's files (logs, filter profiles).
    line("rmdir -- " + shellQuoted(installFolder) + " 2>/dev/null");
    line("cd -- " + shellQuoted(parentOf(scriptPath)) + " || cd /");
    line("cd /");
    line("");
    line(std::string("echo '") + banner + "'");
    line(textOf(texts::closeWindow, scriptLanguage));
    line(textOf(texts::complete, scriptLanguage));
    line(std::string("echo '") + banner + "'");
    line("rm -f -- " + shellQuoted(scriptPath));
    line("rmdir -- " + shellQuoted(parentOf(scriptPath)) + " 2>/dev/null || :");
    return text;
}

bool writeUninstallScript(const std::string& path, const std::string& text) {
    return writeFileAtomically(path, text, 0700).ok();
}

} // namespace zavrin
