#pragma once

#include "platform/command_runner.h"

#include <optional>
#include <string>

namespace zavrin {

// The service "ZAVRIN" as a systemd unit. Registration writes the unit file "ZAVRIN.service"
// into a unit folder and asks the manager to reload; removal deletes it again. Both answer with
// the status words the installer and uninstaller know ("SUCCESS", "ERROR_SERVICE_EXISTS", ...).
class ServiceManager {
public:
    enum class Scope {
        System, // the machine's manager: systemctl ...
        User,   // the user's manager: systemctl --user ...
    };

    struct Config {
        std::string unitFolder;
        Scope scope = Scope::System;
        CommandRunner run = runCommand;
    };

    // As root the system manager and /etc/systemd/system, otherwise the user's manager and
    // $XDG_CONFIG_HOME/systemd/user (default ~/.config/systemd/user). No unit folder (empty)
    // where it would lie in a home that cannot serve (findHomeFolder).
    static Config configForThisProcess();

    explicit ServiceManager(Config config);

    // Registers `executablePath` (empty: the running executable), started on demand, with the
    // path in one pair of quotes as its ExecStart program (see serviceCommandLine). Quotes around
    // the given path are dropped first, so a quoted path ends up with exactly one pair. Returns
    // "SUCCESS", "ERROR_SERVICE_EXISTS" when the unit is there already, "ERROR_ACCESS_DENIED",
    // "ERROR_INVALID_NAME" for a path that systemd cannot take as a program (empty, or one that
    // serviceCommandLine refuses), "ERROR_INVALID_HANDLE" when there is no unit folder or it cannot
    // be made, or "ERROR_UNKNOWN".
    std::string registerService(const std::string& executablePath = {});

    // Deletes the unit. "SUCCESS", "ERROR_SERVICE_DOES_NOT_EXIST", "ERROR_INVALID_HANDLE" (there is
    // no unit folder), "ERROR_ACCESS_DENIED" (the unit cannot be looked at), "ERROR_ACCESS_DENIED
    // (1)" (it cannot be deleted), "ERROR_UNKNOWN".
    std::string removeService();

    // "net stop ZAVRIN": systemctl stop, waited for; the command's exit status.
    int stopService();

    std::string unitPath() const;

private:
    std::vector<std::string> systemctl(std::initializer_list<std::string> arguments) const;

    Config m_config;
};

// The unit name and the whole unit file for an executable path (quotes already dropped); nothing
// when serviceCommandLine refuses the path. The system manager's unit is hardened as far as the
// service's work allows; a user manager cannot drop capabilities or make namespaces without
// privileges, so a user's unit keeps only the system call and socket restrictions.
inline constexpr const char* serviceUnitName = "ZAVRIN.service";
std::optional<std::string>
serviceUnitText(const std::string& executablePath,
                ServiceManager::Scope scope = ServiceManager::Scope::System);

// The ExecStart value, written as systemd reads the program of a command line: the path in
// double quotes behind the ":" marker, so that no variable is expanded in the program's own
// argument and a "$" stays as it is (systemd never expands one in the program path itself),
// "%" doubled against specifier expansion, then a blank and -Service. Nothing when systemd
// refuses the path as a program: one with a quote, a backslash or a control character, or one
// that is not UTF-8.
std::optional<std::string> serviceCommandLine(const std::string& executablePath);

// The path with every double quote at its start and at its end removed.
std::string withoutSurroundingQuotes(const std::string& path);

} // namespace zavrin
