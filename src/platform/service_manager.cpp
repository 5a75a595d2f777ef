#include "platform/service_manager.h"

#include "platform/atomic_file.h"
#include "platform/executable_path.h"
#include "platform/folder_chain.h"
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

// The capabilities and the writable places of the system unit. A program in /usr/lib/zavrin is
// the package's: its settings file is a link into /var/lib/zavrin, and the service writes nothing
// else but its log folder, its runtime folder and a private /tmp; files there are all root's,
// so no power over other owners' files is kept. A program installed elsewhere keeps its settings
// file beside itself, in a folder a user may own, and its log file may be anywhere.
std::string fileSystemDirectives(const std::string& executablePath,
                                 const std::string& quotedFolder) {
    if (executablePath.rfind("/usr/lib/zavrin/", 0) == 0)
        return "# CAP_NET_BIND_SERVICE: listeners on ports below 1024. CAP_NET_RAW: the raw ICMP "
               "socket of the\n"
               "# UDP error relay. Every other root power is gone: the files the service writes "
               "are root's.\n"
               "CapabilityBoundingSet=CAP_NET_BIND_SERVICE CAP_NET_RAW\n"
               "# All read-only but the settings in /var/lib/zavrin, log files in /var/log/zavrin, "
               "the control\n"
               "# socket in /run/zavrin and a /tmp of its own; home folders out of sight.\n"
               "ProtectSystem=strict\n"
               "ReadWritePaths=/var/lib/zavrin\n"
               "LogsDirectory=zavrin\n"
               "RuntimeDirectory=zavrin\n"
               "RuntimeDirectoryMode=0700\n"
               "PrivateTmp=yes\n"
               "ProtectHome=yes\n";
    return "# Binding ports below 1024 and the raw ICMP socket; reading, writing and keeping the "
           "owner of\n"
           "# settings and log files whoever owns them. Every other root power is gone.\n"
           "CapabilityBoundingSet=CAP_NET_BIND_SERVICE CAP_NET_RAW CAP_DAC_OVERRIDE "
           "CAP_CHOWN CAP_FOWNER\n"
           "# /usr, /boot and /etc read-only, except the program's own folder, where its "
           "settings file\n"
           "# is written. Home folders, /var, /opt and /srv stay writable for log files.\n"
           "ProtectSystem=full\n"
           "ReadWritePaths=" +
           quotedFolder + "\n";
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

std::optional<std::string> serviceUnitText(const std::string& executablePath,
                                           ServiceManager::Scope scope) {
    const std::optional<std::string> commandLine = serviceCommandLine(executablePath);
    if (!commandLine)
        return std::nullopt;
    // The program's folder, with the same quoting and "%" doubling as the program path; it has
    // passed the same test.
    const size_t slash = executablePath.find_last_of('/');
    const size_t folderLength = slash == std::string::npos || slash == 0 ? 0 : slash;
    std::string quotedFolder(1, '"');
    for (size_t i = 0; i < folderLength; ++i) {
        if (executablePath[i] == '%')
            quotedFolder += '%';
        quotedFolder += executablePath[i];
    }
    if (folderLength == 0)
        quotedFolder += '/';
    quotedFolder += '"';

    const bool system = scope == ServiceManager::Scope::System;
    std::string unit = "[Unit]\n"
                       "Description=Halvernstack ZAVRIN Service\n";
    // A user's manager has no network-online.target of its own to wait for.
    if (system)
        unit += "# Operations on an address of an interface that comes up at boot start with it.\n"
                "Wants=network-online.target\n"
                "After=network-online.target\n";
    unit += "\n"
            "[Service]\n"
            "# The program says READY=1 once it runs and STOPPING=1 when it closes.\n"
            "Type=notify\n"
            "ExecStart=" +
            *commandLine +
            "\n"
            "# systemctl reload sends SIGHUP, which the service answers with a line and runs "
            "on.\n"
            "ExecReload=/bin/kill -HUP $MAINPID\n"
            "# A crash or a failed start is retried; a stop through systemctl is not.\n"
            "Restart=on-failure\n"
            "RestartSec=2s\n"
            "\n"
            "# Every directive below keeps the service's own work possible: listeners on "
            "any port, raw\n"
            "# ICMP for the relay of UDP errors, the settings file, a log file where the "
            "logging settings\n"
            "# put it, the control socket in /run, the key store in /var.\n"
            "# No gaining privileges through set-user-id programs or file "
            "capabilities.\n"
            "NoNewPrivileges=yes\n"
            "# Only native system calls, only those a service needs; anything else "
            "fails with EPERM\n"
            "# instead of killing the forwarder.\n"
            "SystemCallArchitectures=native\n"
            "SystemCallFilter=@system-service\n"
            "SystemCallErrorNumber=EPERM\n"
            "# Sockets: UNIX (control socket, readiness, name service), IPv4 and IPv6 "
            "(forwarding,\n"
            "# the resolver), netlink (the interface list).\n"
            "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n"
            "# No namespaces, realtime scheduling, personality changes, writable and "
            "executable memory,\n"
            "# or set-user-id files.\n"
            "RestrictNamespaces=yes\n"
            "RestrictRealtime=yes\n"
            "LockPersonality=yes\n"
            "MemoryDenyWriteExecute=yes\n"
            "RestrictSUIDSGID=yes\n";
    if (system)
        unit += fileSystemDirectives(executablePath, quotedFolder) +
                "# No devices beyond /dev/null and its kind; no kernel tunables, modules, kernel "
                "log,\n"
                "# control groups, clock or host name; no mounts leaking out; other processes "
                "hidden.\n"
                "PrivateDevices=yes\n"
                "ProtectKernelTunables=yes\n"
                "ProtectKernelModules=yes\n"
                "ProtectKernelLogs=yes\n"
                "ProtectControlGroups=yes\n"
                "ProtectClock=yes\n"
                "ProtectHostname=yes\n"
                "ProtectProc=invisible\n"
                "PrivateMounts=yes\n"
                "KeyringMode=private\n";
    unit += "\n"
            "[Install]\n";
    // Enabling is the administrator's choice; the installer registers the service on demand.
    unit += scope == ServiceManager::Scope::System ? "WantedBy=multi-user.target\n"
                                                   : "WantedBy=default.target\n";
    return unit;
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
    const std::optional<std::string> unit = serviceUnitText(path, m_config.scope);
    if (!unit)
        return "ERROR_INVALID_NAME";
    // No unit folder of this user's own: like a manager that cannot be opened.
    if (m_config.unitFolder.empty())
        return "ERROR_INVALID_HANDLE";

    (void)makeFolderChain(m_config.unitFolder, 0755);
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
