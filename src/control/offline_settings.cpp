#include "control/offline_settings.h"

#include "control/control_texts.h"
#include "logging/log_event.h"
#include "platform/executable_path.h"
#include "platform/folder_lock.h"
#include "platform/key_store.h"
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

QLatin1StringView key(const char* name) {
    return QLatin1StringView(name);
}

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

QJsonObject noProgram() {
    return errorAnswer("no program is running", 3);
}

QJsonObject noOperation(const AppSettings& settings, int number) {
    return noOperationRefusal(number, settings.operations.size());
}

// The record at row `number` (1 the top row), or nothing.
ForwardingOperation* rowOf(AppSettings& settings, int number) {
    const size_t count = settings.operations.size();
    if (number < 1 || static_cast<size_t>(number) > count)
        return nullptr;
    return settings.operations[count - static_cast<size_t>(number)].get();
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

HeadlessLoad loadSettingsHeadless(AppSettings& settings, const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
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
    const std::optional<std::string> bytes = readWholeFile(path);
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

QJsonObject listEntry(const ForwardingOperation& operation, int number, const char* status,
                      const char* state, UiLanguage language) {
    QJsonObject entry = operationToJson(operation);
    entry.insert(key("forwardTo"),
                 QString::fromStdString(operation.forwardsToConnector() ? clientHostText(language)
                                                                        : operation.remoteHost));
    entry.insert(key("number"), number);
    entry.insert(key("status"), QString::fromUtf8(status));
    entry.insert(key("state"), QLatin1StringView(state));
    return entry;
}

QJsonObject checkRefusal(const OperationCheck& check) {
    QJsonObject answer = errorAnswer(check.text, 2);
    answer.insert(key("field"), QLatin1StringView(fieldName(check.field)));
    answer.insert(key("title"), QString::fromStdString(check.title));
    return answer;
}

QJsonObject noOperationRefusal(int number, size_t count) {
    return errorAnswer(
        "there is no operation " + std::to_string(number) + " (" +
            (count == 0 ? std::string("there are none") : "1 to " + std::to_string(count)) + ")",
        2);
}

OfflineSettings::OfflineSettings(std::string path, HostResolver resolver)
    : m_path(std::move(path)), m_resolver(std::move(resolver)) {}

QJsonObject OfflineSettings::handle(const Request& request) {
    switch (request.command) {
    case Command::Start:
    case Command::Stop:
    case Command::Status:
    case Command::Sessions:
    case Command::Disconnect:
        return noProgram();
    default:
        break;
    }
    const FolderLock lock(folderOf(m_path));
    AppSettings settings;
    const HeadlessLoad load = loadSettingsHeadless(settings, m_path);
    if (load.status == HeadlessLoad::Status::Refused)
        return errorAnswer(m_path + ": " + load.message, 2);
    if (load.status == HeadlessLoad::Status::Unreadable)
        return errorAnswer(load.message, 1);
    const bool changes = request.command == Command::Add ||
                         (request.command == Command::Import && !request.operations.empty());
    m_notice.clear();
    if (load.status == HeadlessLoad::Status::Missing)
        m_notice = changes ? "created the settings file " + m_path + " (English)"
                           : "there is no settings file " + m_path;

    QJsonObject answer;
    switch (request.command) {
    case Command::List:
        answer = list(settings);
        break;
    case Command::Export:
        answer = exportAll(settings);
        break;
    case Command::Add:
        answer = add(settings, request);
        break;
    case Command::Edit:
        answer = edit(settings, request);
        break;
    case Command::Remove:
        answer = remove(settings, request);
        break;
    case Command::Import:
        answer = importAll(settings, request);
        break;
    default:
        return noProgram();
    }
    if (!m_notice.empty() && answer.value(key("ok")).toBool())
        answer.insert(key("notice"), QString::fromStdString(m_notice));
    return answer;
}

QJsonObject OfflineSettings::list(AppSettings& settings) {
    QJsonArray operations;
    int number = 0;
    const char* stopped = textOf(statusText::stopped, settings.language);
    for (const ForwardingOperation* operation : rowsTopFirst(settings))
        operations.append(listEntry(*operation, ++number, stopped, "stopped", settings.language));
    QJsonObject answer = okAnswer();
    answer.insert(key("operations"), operations);
    return answer;
}

QJsonObject OfflineSettings::exportAll(AppSettings& settings) {
    QJsonArray operations;
    for (const ForwardingOperation* operation : rowsTopFirst(settings))
        operations.append(operationToJson(*operation));
    QJsonObject answer = okAnswer();
    answer.insert(key("operations"), operations);
    return answer;
}

QJsonObject OfflineSettings::add(AppSettings& settings, const Request& request) {
    OperationValues values;
    applyPatch(request.operation, values);
    const OperationCheck check = checkOperationValues(values, settings.language, m_resolver);
    if (!check.passed())
        return checkRefusal(check);
    auto operation = std::make_unique<ForwardingOperation>(configOf(values, check));
    settings.operations.push_back(std::move(operation));
    settings.operationCount = static_cast<int32_t>(settings.operations.size());
    QJsonObject answer = okAnswer();
    answer.insert(key("number"), 1);
    return saved(settings, answer);
}

QJsonObject OfflineSettings::edit(AppSettings& settings, const Request& request) {
    ForwardingOperation* operation = rowOf(settings, request.number);
    if (!operation)
        return noOperation(settings, request.number);
    OperationValues values = valuesOf(*operation);
    applyPatch(request.operation, values);
    const OperationCheck check = checkOperationValues(values, settings.language, m_resolver);
    if (!check.passed())
        return checkRefusal(check);
    operation->config() = configOf(values, check);
    QJsonObject answer = okAnswer();
    answer.insert(key("number"), request.number);
    return saved(settings, answer);
}

QJsonObject OfflineSettings::remove(AppSettings& settings, const Request& request) {
    ForwardingOperation* operation = rowOf(settings, request.number);
    if (!operation)
        return noOperation(settings, request.number);
    // The record was never started here: its running mark only says what the file said.
    forgetStoredMarks(*operation);
    settings.operations.erase(settings.operations.end() - request.number);
    settings.operationCount = static_cast<int32_t>(settings.operations.size());
    QJsonObject answer = okAnswer();
    answer.insert(key("number"), request.number);
    return saved(settings, answer);
}

QJsonObject OfflineSettings::importAll(AppSettings& settings, const Request& request) {
    std::vector<std::unique_ptr<ForwardingOperation>> added;
    for (size_t i = 0; i < request.operations.size(); ++i) {
        OperationValues values;
        applyPatch(request.operations[i], values);
        const OperationCheck check = checkOperationValues(values, settings.language, m_resolver);
        if (!check.passed()) {
            QJsonObject answer = checkRefusal(check);
            answer.insert(key("index"), static_cast<qint64>(i + 1));
            return answer;
        }
        added.push_back(std::make_unique<ForwardingOperation>(configOf(values, check)));
    }
    // The first of the file becomes the top row, as if each had been added with New from the
    // last to the first.
    QJsonArray numbers;
    for (size_t i = added.size(); i > 0; --i) {
        settings.operations.push_back(std::move(added[i - 1]));
        numbers.prepend(static_cast<qint64>(i));
    }
    settings.operationCount = static_cast<int32_t>(settings.operations.size());
    QJsonObject answer = okAnswer();
    answer.insert(key("numbers"), numbers);
    // Nothing to add: the file stays as it is, or absent.
    if (added.empty())
        return answer;
    return saved(settings, answer);
}

QJsonObject OfflineSettings::saved(const AppSettings& settings, QJsonObject answer) {
    if (!saveSettings(settings, m_path))
        return errorAnswer("the settings file " + m_path + " could not be written", 1);
    return answer;
}

} // namespace zavrin::control
