#include "control/offline_settings.h"

#include "control/control_texts.h"
#include "control/json_text.h"
#include "control/operation_requests.h"
#include "control/program_commands.h"
#include "core/operations.h"
#include "logging/log_event.h"
#include "platform/atomic_file.h"
#include "platform/executable_path.h"
#include "platform/folder_lock.h"
#include "platform/key_store.h"
#include "platform/link_rule.h"
#include "platform/product_identity.h"
#include "platform/unique_fd.h"
#include "storage/file_bytes.h"
#include "storage/settings_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>

namespace zavrin::control {

namespace {

using json::key;

// The value buffer the program reads the installed path into.
constexpr size_t installedPathBuffer = 10000;

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The settings load's questions answered as nobody is there to answer them: no language is
// chosen, and a file the program would refuse or only load after asking is refused.
class HeadlessLoadUi final : public SettingsLoadUi {
public:
    explicit HeadlessLoadUi(UiLanguage bodyLanguage) : m_bodyLanguage(bodyLanguage) {}

    UiLanguage askLanguage() override { return languageEnglish; }
    void showMessage(SettingsMessage which, UiLanguage language) override {
        refuse(settingsMessageText(which, language));
    }
    bool askLoadAnyway(UiLanguage) override {
        refuse(loadAnywayText(m_bodyLanguage));
        return false;
    }

    bool refused() const { return m_refused; }
    const std::string& message() const { return m_message; }

private:
    void refuse(const char* text) {
        if (m_refused)
            return;
        m_refused = true;
        m_message = text;
    }

    UiLanguage m_bodyLanguage;
    bool m_refused = false;
    std::string m_message;
};

// The language a file of another version would have if its body keeps this layout: the first
// body field, after the 64-byte header.
UiLanguage bodyLanguageOf(const std::string& bytes) {
    if (bytes.size() < 68)
        return languageEnglish;
    const auto byte = [&bytes](size_t i) { return static_cast<uint32_t>(uint8_t(bytes[i])); };
    const uint32_t value = byte(64) | byte(65) << 8 | byte(66) << 16 | byte(67) << 24;
    return value == languageGerman ? languageGerman : languageEnglish;
}

} // namespace

std::string defaultSettingsFile(const std::string& keyStoreRoot, const std::string& companionPath) {
    const std::optional<std::string> installed =
        KeyStore(keyStoreRoot).value(product::productKey, product::installedPathValueName);
    if (installed && !installed->empty() && installed->size() < installedPathBuffer &&
        isExecutableFile(*installed))
        return settingsPathFor(*installed);
    if (companionPath.empty())
        return {};
    const std::string folder = folderOf(companionPath) + "/";
    const std::string installedName = folder + product::installedExecutableName;
    if (isExecutableFile(installedName))
        return settingsPathFor(installedName);
    return settingsPathFor(folder + "zavrin");
}

HeadlessLoad loadSettingsHeadless(AppSettings& settings, const std::string& requestedPath) {
    std::string path = requestedPath;
    if (const SysResult followed = followLinksAsKernelWould(path); !followed)
        return {HeadlessLoad::Status::Unreadable, followed.text()};
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        const int error = errno;
        if (error == ENOENT) {
            settings.language = languageEnglish;
            applyDefaultSettings(settings);
            return {HeadlessLoad::Status::Missing, {}};
        }
        return {HeadlessLoad::Status::Unreadable, path + ": " + std::strerror(error)};
    }
    if (!S_ISREG(info.st_mode))
        return {HeadlessLoad::Status::Unreadable, path + ": not a regular file"};
    const Result<std::string> bytes = readWholeFile(path, FinalLink::NotFollowed);
    if (!bytes)
        return {HeadlessLoad::Status::Unreadable, path + ": cannot be read"};
    HeadlessLoadUi ui(bodyLanguageOf(*bytes));
    decodeSettings(settings, ui, *bytes);
    if (ui.refused())
        return {HeadlessLoad::Status::Refused, ui.message()};
    return {HeadlessLoad::Status::Loaded, {}};
}

std::vector<ForwardingOperation*> rowsTopFirst(AppSettings& settings) {
    std::vector<ForwardingOperation*> rows;
    for (auto it = settings.operations.rbegin(); it != settings.operations.rend(); ++it)
        rows.push_back(it->get());
    return rows;
}

OfflineSettings::OfflineSettings(std::string path, HostResolver resolver)
    : m_path(std::move(path)), m_resolver(std::move(resolver)) {}

QJsonObject OfflineSettings::handle(const Request& request) {
    // Before the file is even read.
    if (needsRunningProgram(request.command))
        return noProgramAnswer();
    const FolderLock lock(folderOf(m_path));
    AppSettings settings;
    const HeadlessLoad load = loadSettingsHeadless(settings, m_path);
    if (load.status == HeadlessLoad::Status::Refused)
        return errorAnswer(m_path + ": " + load.message, 2);
    if (load.status == HeadlessLoad::Status::Unreadable)
        return errorAnswer(load.message, 1);
    const bool changes =
        request.command == Command::Add ||
        (request.command == Command::Import && !request.operations.empty() && !request.dryRun) ||
        (request.command == Command::Apply && !request.dryRun) ||
        (request.command == Command::Logging && !request.logging.empty());
    std::string notice;
    if (load.status == HeadlessLoad::Status::Missing)
        // The package's settings file is a link into /var/lib: the file made is its target.
        notice = changes ? "created the settings file " + pathBehindLinks(m_path) + " (English)"
                         : "there is no settings file " + m_path;

    // The file's rows in a store that runs nothing, bottom row first as the file keeps them.
    Operations rows;
    for (std::unique_ptr<ForwardingOperation>& record : settings.operations)
        rows.insertAtTop(std::move(record), RowStatus::Stopped);
    settings.operations.clear();
    const auto save = [this, &settings, &rows](QJsonObject answer) {
        if (const SysResult written = writeSettingsFile(settings, rows.savedRows(), m_path);
            !written)
            return errorAnswer("the settings file " + m_path + " could not be written (" +
                                   written.text() + ")",
                               1);
        return answer;
    };
    OperationRequests requests(rows, settings, std::nullopt, save, m_resolver);
    // A store that runs nothing answers before handle() returns.
    QJsonObject answer;
    requests.handle(request, [&answer](const QJsonObject& given) { answer = given; });
    if (!notice.empty() && answer.value(key("ok")).toBool()) {
        const QString before = answer.value(key("notice")).toString();
        answer.insert(key("notice"),
                      QString::fromStdString(notice) +
                          (before.isEmpty() ? QString() : QStringLiteral("; ") + before));
    }
    return answer;
}

} // namespace zavrin::control
