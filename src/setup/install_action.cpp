#include "setup/install_action.h"

#include "platform/atomic_file.h"
#include "platform/desktop_entry.h"
#include "platform/executable_path.h"
#include "platform/folder_chain.h"
#include "platform/product_identity.h"
#include "platform/unique_fd.h"
#include "platform/utf8_text.h"
#include "setup/setup_texts.h"
#include "storage/app_settings.h"
#include "storage/settings_file.h"
#include "toolkit/toolkit_icon.h"

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

#include <QFile>

namespace zavrin {

namespace {

// Creates the folder named by the text before the last "/", as far as it goes; a level that
// exists already is fine and keeps its mode. A level made here is 0755 whatever the umask: the
// installed files are 0755 and 0644 too, and no other user may put anything beside them.
void createFolderChain(const std::string& directory) {
    (void)makeFolderChain(directory.substr(0, directory.find_last_of('/') + 1), 0755);
}

bool sameFile(const std::string& a, const std::string& b) {
    if (a == b)
        return true;
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The copy is put in place whole, so that a running or read-only copy at the target is replaced
// and a failed copy leaves the old one intact.
bool copyExecutable(const std::string& source, const std::string& target) {
    const UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    return in.valid() && writeFileAtomically(target, in, 0755, ExistingFile::Replace).ok();
}

// zavrinctl goes with the program when it stands beside it; the program installs without it.
void copyCompanion(const std::string& running, const std::string& directory) {
    const size_t slash = running.find_last_of('/');
    const std::string source = running.substr(0, slash == std::string::npos ? 0 : slash + 1) +
                               product::companionExecutableName;
    const std::string target = directory + product::companionExecutableName;
    if (::access(source.c_str(), X_OK) == 0 && !sameFile(source, target))
        (void)copyExecutable(source, target);
}

std::string withTrailingSlash(std::string directory) {
    if (directory.empty() || directory.back() != '/')
        directory += '/';
    return directory;
}

// The icon the entries name, in the theme of the users they are for; a failure only costs the
// entries their picture.
void writeProgramIcon(const std::string& iconsFolder) {
    // No theme where there is no home of the user's own.
    if (iconsFolder.empty())
        return;
    const std::vector<std::string> files = programIconFiles(iconsFolder);
    const std::vector<int>& sizes = toolkit::programIconSizes();
    for (size_t i = 0; i < files.size(); ++i) {
        QFile resource(i < sizes.size() ? toolkit::programIconResource(sizes[i])
                                        : toolkit::programIconDrawingResource());
        if (!resource.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = resource.readAll();
        createFolderChain(files[i].substr(0, files[i].find_last_of('/') + 1));
        (void)writeFileAtomically(files[i], std::string_view(bytes.constData(), bytes.size()), 0644,
                                  ExistingFile::Replace);
    }
}

void writeDesktopEntries(const InstallChoices& choices, const InstallOutcome& outcome,
                         const SpecialFolders& folders) {
    if (choices.desktopEntry || choices.startMenuEntry)
        writeProgramIcon(choices.allUsers ? folders.commonIcons : folders.icons);
    const auto writeInto = [&outcome](const std::string& folder) {
        // A menu folder made here must be open to every user the entry is for.
        createFolderChain(withTrailingSlash(folder));
        writeDesktopEntry(folder, desktopEntryFileName(), product::title, outcome.targetPath);
    };
    if (choices.desktopEntry)
        writeInto(
            folders.path(choices.allUsers ? SpecialFolder::CommonDesktop : SpecialFolder::Desktop));
    if (choices.startMenuEntry)
        writeInto(folders.path(choices.allUsers ? SpecialFolder::CommonPrograms
                                                : SpecialFolder::Programs));
}

void writeKeys(KeyStore& keyStore, const InstallOutcome& outcome) {
    (void)keyStore.setValues(product::productKey,
                             {{product::installedPathValueName, outcome.targetPath},
                              {product::installedVersionValueName, product::versionText}});
    const std::string name = std::string(product::title) + " " + product::versionText;
    // The uninstall command quotes the path: the folder may well hold blanks.
    (void)keyStore.setValues(
        uninstallKeyName(),
        {{"DisplayName", name},
         {"UninstallString", "\"" + outcome.targetPath + "\" UnInstall"},
         {"DisplayIcon", outcome.targetPath},
         {"Inno Setup: App Path", outcome.directory.substr(0, outcome.directory.size() - 1)},
         {"Publisher", product::makerName},
         {"HelpLink", std::string("http://") + product::webHost + "/"}});
}

} // namespace

std::vector<std::string> programIconFiles(const std::string& iconsFolder) {
    std::vector<std::string> files;
    const std::string name = toolkit::programIconName;
    for (const int size : toolkit::programIconSizes())
        files.push_back(iconsFolder + "/hicolor/" + std::to_string(size) + "x" +
                        std::to_string(size) + "/apps/" + name + ".png");
    files.push_back(iconsFolder + "/hicolor/scalable/apps/" + name + ".svg");
    return files;
}

std::string desktopEntryFileName() {
    return std::string(product::title) + " " + product::versionText + ".desktop";
}

InstallOutcome performInstall(const InstallChoices& choices, const AppSettings& settings,
                              SetupEnvironment& environment) {
    InstallOutcome outcome;
    // An empty field names no folder; installing into "/" would be a surprise nobody wants.
    if (choices.directory.empty())
        return outcome;
    std::error_code ignored;
    outcome.directory =
        withTrailingSlash(std::filesystem::absolute(choices.directory, ignored).string());
    outcome.targetPath = outcome.directory + product::installedExecutableName;
    // Refused before anything is made: the desktop entries, the key store and the user unit
    // would otherwise go where another user can plant or redirect them.
    if (!environment.folders.home.usable() || environment.keyStore->root().empty()) {
        outcome.refused = InstallOutcome::Refusal::NoHome;
        return outcome;
    }
    if (!isUtf8Text(outcome.directory)) {
        outcome.refused = InstallOutcome::Refusal::NotUtf8;
        return outcome;
    }
    createFolderChain(outcome.directory);

    const std::string running = environment.executablePath ? environment.executablePath() : "";
    outcome.copied = !running.empty() && (sameFile(running, outcome.targetPath) ||
                                          copyExecutable(running, outcome.targetPath));
    if (!outcome.copied)
        return outcome;
    copyCompanion(running, outcome.directory);

    writeDesktopEntries(choices, outcome, environment.folders);
    writeKeys(*environment.keyStore, outcome);
    // A new file in place of whatever stands at the name: a link planted there is replaced, as
    // the program file is, never written through.
    writeNewSettingsFile(settings, settingsPathFor(outcome.targetPath));
    if (choices.registerService)
        outcome.serviceStatus = environment.services->registerService(outcome.targetPath);
    return outcome;
}

std::string homeProblemText(const HomeFolder& home, UiLanguage language) {
    namespace texts = setupText::homeProblem;
    const auto filled = [&home, language](const TextPair& pair) {
        std::string text = textOf(pair, language);
        const size_t at = text.find("%1");
        return at == std::string::npos ? text : text.replace(at, 2, home.path);
    };
    switch (home.status) {
    case HomeFolder::Status::Usable:
        return {};
    case HomeFolder::Status::Unknown:
        return filled(texts::unknown);
    case HomeFolder::Status::Missing:
        return filled(texts::missing);
    case HomeFolder::Status::NotOwned:
        return filled(texts::notOwned);
    case HomeFolder::Status::OpenToAll:
        return filled(texts::openToAll);
    }
    return {};
}

int startInstalledCopy(const InstallOutcome& outcome, SetupEnvironment& environment) {
    return environment.launcher->shellExecute(
        {product::installedExecutableName, " NoInstall", outcome.directory});
}

} // namespace zavrin
