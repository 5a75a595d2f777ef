#include "app/app_startup.h"

#include "app/command_line.h"
#include "app/settings_load_ui.h"
#include "app/startup_texts.h"
#include "app/unattended_texts.h"
#include "info/agreement_dialog.h"
#include "platform/file_lock.h"
#include "platform/key_store.h"
#include "platform/product_identity.h"
#include "setup/install_action.h"
#include "storage/settings_file.h"
#include "toolkit/toolkit.h"

#include <cctype>
#include <chrono>
#include <cstdio>

namespace zavrin {

namespace {

using startup_texts::Message;

// The buffers the product key's values are read into; a longer value cannot be read.
constexpr size_t installedPathBuffer = 10000;
constexpr size_t versionBuffer = 100;

struct InstalledCopy {
    std::string path;
    std::string version;
};

std::string upperCased(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string readableValue(const KeyStore::Key& key, const char* name, size_t buffer) {
    const auto it = key.values.find(name);
    if (it == key.values.end() || it->second.size() >= buffer)
        return {};
    return it->second;
}

// nullopt: the product key does not exist. A key that exists but cannot be read gives empty
// values, like a registry key whose open failed for another reason.
std::optional<InstalledCopy> probeProductKey(const std::string& root) {
    const KeyStore::Key key = KeyStore(root).open(product::productKey);
    if (key.status == KeyStore::OpenStatus::NotFound)
        return std::nullopt;
    return InstalledCopy{readableValue(key, product::installedPathValueName, installedPathBuffer),
                         readableValue(key, product::installedVersionValueName, versionBuffer)};
}

// One start-up run; its members are what the routine keeps between steps.
class Startup {
public:
    Startup(RunMode mode, StartupEnvironment& environment, const StartupWindows& windows)
        : m_mode(mode), m_env(environment), m_windows(windows) {}

    StartupResult run();

private:
    bool serviceMode() const { return m_mode == RunMode::Service; }
    std::string settingsPath() const {
        return m_env.settingsPath.empty() ? defaultSettingsPath() : m_env.settingsPath;
    }
    StartupResult endRun(StartupPath path) {
        if (!serviceMode())
            m_env.flags.AppExitFlag = true;
        return {path, std::nullopt};
    }
    StartupResult endProcess(StartupPath path, int code) {
        m_env.endProcess(code);
        return {path, code};
    }

    QString text(Message message) const {
        return boxText(startup_texts::text(message, m_settings.language));
    }
    void inform(Message message) const {
        toolkit::messageBox(nullptr, text(message), QString::fromUtf8(product::title),
                            toolkit::Buttons::Ok, toolkit::Icon::Information);
    }
    // The toolkit's application box for the fatal errors.
    void fatal(Message message) const {
        toolkit::messageBox(nullptr, text(message), QString::fromUtf8(product::title),
                            toolkit::Buttons::Ok, toolkit::Icon::Error);
    }
    int ask(const std::string& question) const {
        return toolkit::messageBox(nullptr, boxText(question.c_str()),
                                   QString::fromUtf8(product::title), toolkit::Buttons::YesNoCancel,
                                   toolkit::Icon::Question);
    }
    bool agreement() {
        if (m_windows.agreement)
            return m_windows.agreement(m_settings);
        // Nobody can read and accept it.
        if (toolkit::unattended()) {
            std::fprintf(stderr, "%s\n",
                         unattended_texts::agreementNeedsDisplay(m_settings.language));
            return false;
        }
        return runAgreement(m_settings);
    }
    // Usage and hint: where no box can be seen, they are what a command line program prints.
    void tell(Message message) const {
        if (!toolkit::unattended())
            return inform(message);
        // Lines end in CR LF in the texts; a terminal wants LF.
        std::string shown;
        for (const char* c = startup_texts::text(message, m_settings.language); *c; ++c)
            if (!(c[0] == '\r' && c[1] == '\n'))
                shown += *c;
        std::printf("%s\n", shown.c_str());
        std::fflush(stdout);
    }

    void loadTheSettings();
    StartupResult installPath();
    StartupResult normalRun();
    // Takes the settings file's lock; false when another running copy holds it (and says so).
    bool holdSettingsFile();

    RunMode m_mode;
    StartupEnvironment& m_env;
    const StartupWindows& m_windows;
    AppSettings m_settings;
    CommandLineOptions m_options;
    // The defaults were taken without a window: the save says so.
    bool m_defaultsUnseen = false;
    // Held until the run ends.
    FileLock m_settingsLock;
};

void Startup::loadTheSettings() {
    // A language on the command line answers the language question wherever it would be asked.
    std::optional<UiLanguage> given;
    if (m_env.commandLine) {
        const CommandLineOptions options = parseCommandLine(*m_env.commandLine);
        if (options.english)
            given = languageEnglish;
        if (options.german)
            given = languageGerman;
    }
    // The load's own messages speak it already.
    if (given)
        toolkit::followLanguage(*given);
    if (!m_env.loadUi && (serviceMode() || toolkit::unattended())) {
        // Nobody can see the chooser or answer a box.
        UnattendedSettingsLoadUi ui(given);
        loadSettings(m_settings, ui, m_env.settingsPath);
        m_defaultsUnseen = ui.defaultsTaken().has_value();
        return;
    }
    DialogSettingsLoadUi dialogs;
    SettingsLoadUi& ui = m_env.loadUi ? *m_env.loadUi : dialogs;
    if (!given)
        return loadSettings(m_settings, ui, m_env.settingsPath);
    GivenLanguageLoadUi answered(ui, *given);
    loadSettings(m_settings, answered, m_env.settingsPath);
}

StartupResult Startup::run() {
    loadTheSettings();
    toolkit::followLanguage(m_settings.language);
    if (!m_env.commandLine) {
        fatal(Message::FatalNoApplication);
        return endProcess(StartupPath::FatalError, -1);
    }

    m_options = parseCommandLine(*m_env.commandLine);
    if (m_options.english)
        m_settings.language = languageEnglish;
    if (m_options.german)
        m_settings.language = languageGerman;
    unattended_texts::useLanguage(m_settings.language);
    toolkit::followLanguage(m_settings.language);
    if (m_options.usageRequested) {
        tell(Message::Usage);
        return endRun(StartupPath::Usage);
    }
    if (m_options.hintRequested) {
        tell(Message::Hint);
        return endRun(StartupPath::Hint);
    }

    // Neither the network nor the key store is touched on the way to the uninstaller.
    if (m_options.uninstall) {
        if (toolkit::unattended()) {
            std::fprintf(stderr, "%s\n",
                         unattended_texts::uninstallerNeedsDisplay(m_settings.language));
            return endProcess(StartupPath::Uninstaller, 1);
        }
        if (m_windows.uninstaller)
            m_windows.uninstaller(m_settings);
        return endRun(StartupPath::Uninstaller);
    }

    if (m_env.startSockets && !m_env.startSockets()) {
        fatal(Message::SocketsFailed);
        if (!serviceMode())
            m_env.flags.AppExitFlag = true;
        return endProcess(StartupPath::SocketsUnavailable, -1);
    }

    // A service has no desktop and nobody to answer the install questions: it runs as with
    // "noinstall". The service is registered for the installed copy anyway.
    if (m_options.noInstall || serviceMode())
        return normalRun();

    bool installChosen = false;
    // Without a key store of the user's own nothing is read from it or written to it: a product
    // key planted in a shared folder would start another user's program on No.
    if (m_env.keyStoreRoot.empty()) {
        toolkit::messageBox(
            nullptr,
            boxText(startup_texts::noHomeNotice(m_settings.language,
                                                homeProblemText(m_env.home, m_settings.language))
                        .c_str()),
            QString::fromUtf8(product::title), toolkit::Buttons::Ok, toolkit::Icon::Information);
        if (!m_settings.agreementAccepted && !agreement())
            return endProcess(StartupPath::AgreementDeclined, 0);
        m_settings.agreementAccepted = true;
        return normalRun();
    }
    const std::optional<InstalledCopy> installed = probeProductKey(m_env.keyStoreRoot);
    if (installed && !installed->path.empty()) {
        const std::string own = m_env.executablePath ? m_env.executablePath() : std::string();
        if (own.empty()) {
            fatal(Message::FatalNoFileName);
            return endProcess(StartupPath::FatalError, -1);
        }
        if (upperCased(own) == upperCased(installed->path))
            return normalRun(); // this is the installed copy
        const int answer = ask(installed->version.empty()
                                   ? startup_texts::installVersionQuestion(m_settings.language)
                                   : startup_texts::reinstallQuestion(m_settings.language));
        if (answer == toolkit::IDCANCEL)
            return endProcess(StartupPath::Cancelled, 0);
        if (answer == toolkit::IDYES)
            return installPath();
        // The path is started as stored: upper-casing it, as a case-blind file system allows,
        // would name a different file here.
        const int started =
            m_env.launcher ? m_env.launcher->shellExecute({installed->path, " NoInstall", {}}) : 0;
        if (launchSucceededWith(started))
            return endProcess(StartupPath::HandedOver, 0);
        inform(Message::HandOverFailed);
        return normalRun(); // without asking for the agreement
    }

    const int answer = ask(startup_texts::firstInstallQuestion(m_settings.language));
    if (answer == toolkit::IDCANCEL)
        return endProcess(StartupPath::Cancelled, 0);
    if (answer == toolkit::IDYES) {
        installChosen = true;
    } else {
        if (!m_settings.agreementAccepted && !agreement())
            return endProcess(StartupPath::AgreementDeclined, 0);
        m_settings.agreementAccepted = true;
    }
    return installChosen ? installPath() : normalRun();
}

StartupResult Startup::installPath() {
    // Shown again whatever was accepted before: an installation always asks.
    if (!agreement())
        return endRun(StartupPath::Installation);
    const std::optional<SystemVersion> version =
        m_env.systemVersion ? m_env.systemVersion() : systemVersion();
    if (!version)
        return endRun(StartupPath::Installation);
    const auto& window =
        version->majorVersion < 5 ? m_windows.installer : m_windows.renderingSplash;
    if (window)
        window(m_settings);
    return endRun(StartupPath::Installation);
}

bool Startup::holdSettingsFile() {
    const std::string path = settingsPath();
    if (path.empty())
        return true;
    // zavrinctl holds the lock for as long as one change of the file takes.
    SettingsLock taken = takeSettingsLock(path, std::chrono::seconds(2));
    const auto refuse = [this, &path](const SysResult& why) {
        const std::string text =
            unattended_texts::settingsRefused(path, why.text(), m_settings.language);
        std::fprintf(stderr, "%s\n", text.c_str());
        if (!toolkit::unattended())
            toolkit::messageBox(nullptr, toolkit::fromText(text), QString::fromUtf8(product::title),
                                toolkit::Buttons::Ok, toolkit::Icon::Warning);
        return false;
    };
    if (!taken.link)
        return refuse(taken.link);
    m_settingsLock = std::move(taken.lock);
    switch (m_settingsLock.status()) {
    case FileLock::Status::Held:
        return true;
    case FileLock::Status::Busy:
        toolkit::messageBox(
            nullptr, toolkit::fromText(unattended_texts::settingsInUse(path, m_settings.language)),
            QString::fromUtf8(product::title), toolkit::Buttons::Ok, toolkit::Icon::Warning);
        return false;
    case FileLock::Status::Refused:
        return refuse(m_settingsLock.result());
    case FileLock::Status::Unwritable:
    case FileLock::Status::Failed:
        break;
    }
    // Without the lock a second copy could hold the file meanwhile: only a copy that holds it
    // may write it.
    m_settings.settingsFileKept = true;
    std::fprintf(
        stderr, "%s\n",
        unattended_texts::settingsKept(path, m_settingsLock.result().text(), m_settings.language)
            .c_str());
    return true;
}

StartupResult Startup::normalRun() {
    // Before anything is written: a second copy on the same file would overwrite the first's
    // changes with its own old settings.
    if (!holdSettingsFile())
        return endProcess(StartupPath::SettingsInUse, 1);
    // Keeps a language chosen on the command line and an accepted agreement.
    if (m_defaultsUnseen)
        std::fprintf(stderr, "%s\n",
                     unattended_texts::defaultsTaken(settingsPath(), m_settings.language).c_str());
    saveSettings(m_settings, m_env.settingsPath);
    if (m_windows.mainWindow)
        m_windows.mainWindow(m_settings, m_mode,
                             m_options.startMinimized ? StartMinimized::Yes : StartMinimized::No,
                             m_env.flags);
    return endRun(StartupPath::MainWindow);
}

} // namespace

StartupResult appStartup(RunMode mode, StartupEnvironment& environment,
                         const StartupWindows& windows) {
    Startup startup(mode, environment, windows);
    return startup.run();
}

} // namespace zavrin
