#include "platform/service_manager.h"

#include "platform/atomic_file.h"
#include "platform/executable_path.h"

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

std::string configHome() {
    const char* configured = std::getenv("XDG_CONFIG_HOME");
    if (configured && configured[0] == '/')
        return configured;
    const char* home = std::getenv("HOME");
    return std::string(home && home[0] ? home : "/tmp") + "/.config";
}

} // namespace

std::string withoutSurroundingQuotes(const std::string& path) {
    const size_t first = path.find_first_not_of('"');
    if (first == std::string::npos)
        return {};
    const size_t last = path.find_last_not_of('"');
    return path.substr(first, last - first + 1);
}

std::string serviceCommandLine(const std::string& executablePath) {
    std::string line = "\"";
    for (const char c : executablePath) {
        switch (c) {
        case '\\':
        case '"':
            line += '\\';
            line += c;
            break;
        case '%':
            line += "%%";
            break;
        case '$':
            line += "$$";
            break;
        default:
            line += c;
        }
    }
    return line + "\" -Service";
}

std::string serviceUnitText(const std::string& executablePath) {
    // Type=notify: the program says READY=1 once it runs and STOPPING=1 when it closes. No
    // [Install] section: the service starts only on demand.
    return std::string("[Unit]\n"
                       "Description=Halvernstack ZAVRIN Service\n"
                       "\n"
                       "[Service]\n"
                       "Type=notify\n"
                       "ExecStart=") +
           serviceCommandLine(executablePath) + "\n";
}

ServiceManager::Config ServiceManager::configForThisProcess() {
    if (::geteuid() == 0)
        return {"/etc/systemd/system", Scope::System, runCommand};
    return {configHome() + "/systemd/user", Scope::User, runCommand};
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
    // A line break would end the ExecStart line and let the rest of the path add directives.
    if (path.empty() || path.find_first_of(std::string("\n\r\0", 3)) != std::string::npos)
        return "ERROR_INVALID_NAME";
    std::error_code ignored;
    // systemd wants an absolute program path.
    if (path.front() != '/')
        path = std::filesystem::absolute(path, ignored).string();

    std::filesystem::create_directories(m_config.unitFolder, ignored);
    struct stat folder {};
    if (::stat(m_config.unitFolder.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
        return isAccessError(errno) ? "ERROR_ACCESS_DENIED" : "ERROR_INVALID_HANDLE";

    // Never replaces an existing unit, and a reader never sees half of one.
    const SysResult written =
        writeFileAtomically(unitPath(), serviceUnitText(path), 0644, ExistingFile::Keep);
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
