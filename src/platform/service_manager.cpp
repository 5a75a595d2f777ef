#include "platform/service_manager.h"

#include "platform/atomic_file.h"
#include "platform/executable_path.h"
#include "platform/home_folder.h"
#include "platform/utf8_text.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace zavrin {

namespace {

bool isAccessError(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

// Empty when it would lie in a home that cannot serve.
std::string configHome() {
    const char* configured = std::getenv("XDG_CONFIG_HOME");
    if (configured && configured[0] == '/')
        return configured;
    const HomeFolder home = findHomeFolder();
    return home.usable() ? home.path + "/.config" : std::string();
}

// The length of the UTF-8 sequence at `text[at]` when it encodes a character systemd accepts in a
// unit file (well-formed, no noncharacter); 0 otherwise.
size_t utf8CharacterLength(const std::string& text, size_t at) {
    char32_t code = 0;
    const size_t length = utf8SequenceAt(text, at, code);
    if (length == 0 || (code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE)
        return 0;
    return length;
}

// What systemd takes as the program of a command line: UTF-8 (it ignores a whole assignment
// that is not) without quotes, backslashes or control characters (it refuses such a program,
// and a line break would end the assignment and let the rest of the path add directives).
bool isUnitProgramText(const std::string& path) {
    for (size_t at = 0; at < path.size();) {
        const auto c = static_cast<unsigned char>(path[at]);
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\'' || c == '\\')
            return false;
        const size_t length = utf8CharacterLength(path, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

} // namespace

std::string withoutSurroundingQuotes(const std::string& path) {
    const size_t first = path.find_first_not_of('"');
    if (first == std::string::npos)
        return {};
    const size_t last = path.find_last_not_of('"');
    return path.substr(first, last - first + 1);
}

std::optional<std::string> serviceCommandLine(const std::string& executablePath) {
    if (!isUnitProgramText(executablePath))
        return std::nullopt;
    std::string line = "\":";
    for (const char c : executablePath) {
        if (c == '%')
            line += '%';
        line += c;
    }
    return line + "\" -Service";
}

std::optional<std::string> serviceUnitText(const std::string& executablePath) {
    const std::optional<std::string> commandLine = serviceCommandLine(executablePath);
    if (!commandLine)
        return std::nullopt;
    // Type=notify: the program says READY=1 once it runs and STOPPING=1 when it closes. No
    // [Install] section: the service starts only on demand.
    return std::string("[Unit]\n"
                       "Description=Halvernstack ZAVRIN Service\n"
                       "\n"
                       "[Service]\n"
                       "Type=notify\n"
                       "ExecStart=") +
           *commandLine + "\n";
}

ServiceManager::Config ServiceManager::configForThisProcess() {
    if (::geteuid() == 0)
        return {"/etc/systemd/system", Scope::System, runCommand};
    const std::string config = configHome();
    return {config.empty() ? std::string() : config + "/systemd/user", Scope::User, runCommand};
}

ServiceManager::ServiceManager(Config config) : m_config(std::move(config)) {}

std::string ServiceManager::unitPath() const {
    return m_config.unitFolder + "/" + serviceUnitName;
}

std::vector<std::string>
ServiceManager::systemctl(std::initializer_list<std::string> arguments) const {
    std::vector<std::string> command{"systemctl"};
    if (m_config.scope == Scope::User)
        command.emplace_back("--user");
    command.insert(command.end(), arguments);
    return command;
}

std::string ServiceManager::registerService(const std::string& executablePath) {
    std::string path = withoutSurroundingQuotes(executablePath.empty() ? zavrin::executablePath()
                                                                       : executablePath);
    if (path.empty())
        return "ERROR_INVALID_NAME";
    std::error_code ignored;
    // systemd wants an absolute program path.
    if (path.front() != '/')
        path = std::filesystem::absolute(path, ignored).string();
    const std::optional<std::string> unit = serviceUnitText(path);
    if (!unit)
        return "ERROR_INVALID_NAME";
    // No unit folder of this user's own: like a manager that cannot be opened.
    if (m_config.unitFolder.empty())
        return "ERROR_INVALID_HANDLE";

    std::filesystem::create_directories(m_config.unitFolder, ignored);
    struct stat folder {};
    if (::stat(m_config.unitFolder.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
        return isAccessError(errno) ? "ERROR_ACCESS_DENIED" : "ERROR_INVALID_HANDLE";

    // Never replaces an existing unit, and a reader never sees half of one.
    const SysResult written = writeFileAtomically(unitPath(), *unit, 0644, ExistingFile::Keep);
    const int error = written.ok() ? 0 : written.error();
    if (error == EEXIST)
        return "ERROR_SERVICE_EXISTS";
    if (isAccessError(error))
        return "ERROR_ACCESS_DENIED";
    if (error != 0)
        return "ERROR_UNKNOWN";
    // The manager learns of the new unit; when no manager runs this fails, and the unit is
    // still found the next time one starts.
    m_config.run(systemctl({"daemon-reload"}));
    return "SUCCESS";
}

std::string ServiceManager::removeService() {
    if (m_config.unitFolder.empty())
        return "ERROR_INVALID_HANDLE";
    struct stat unit {};
    if (::lstat(unitPath().c_str(), &unit) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return "ERROR_SERVICE_DOES_NOT_EXIST";
        if (isAccessError(errno))
            return "ERROR_ACCESS_DENIED";
        return "ERROR_UNKNOWN";
    }
    if (::unlink(unitPath().c_str()) != 0)
        return isAccessError(errno) ? "ERROR_ACCESS_DENIED (1)" : "ERROR_UNKNOWN";
    m_config.run(systemctl({"daemon-reload"}));
    return "SUCCESS";
}

int ServiceManager::stopService() {
    return m_config.run(systemctl({"stop", serviceUnitName}));
}

} // namespace zavrin
