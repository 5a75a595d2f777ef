#pragma once

#include "control/control_protocol.h"
#include "platform/socket_address.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zavrin::ctl {

// What zavrinctl is asked to do.
enum class CtlCommand {
    Help,
    Version,
    ServiceUnit,
    List,
    Add,
    Edit,
    Remove,
    Start,
    Stop,
    Status,
    Sessions,
    Disconnect,
    Metrics,
    Export,
    Import,
    ImportRinetd,
    Logging,
    Apply,
};

// Whether a command can work on the settings file when no program runs.
bool worksOnSettingsFile(CtlCommand command);

struct Invocation {
    CtlCommand command = CtlCommand::Help;
    std::string commandName;
    bool json = false;
    std::optional<std::string> settingsPath;
    std::optional<std::string> socketPath;
    std::chrono::seconds timeout{30};
    // metrics --listen: serve the figures over HTTP at this address instead of printing them.
    std::optional<SocketAddress> listen;
    // The request to make; for import, import-rinetd and apply its operations come from `file`
    // ("-" for standard input).
    control::Request request;
    std::string file;
    // service-unit's program path; empty: the program beside zavrinctl.
    std::string programPath;
};

struct ParsedCommandLine {
    std::optional<Invocation> invocation;
    // Why the command line was refused: one line naming the argument.
    std::string error;
    // --json was among the arguments, so the refusal is printed as JSON.
    bool json = false;
};

// Reads the arguments after the program's name. Options take their value as the next argument
// or after "="; global options may stand anywhere.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments);

// An IPv6 literal ("::1", "[::1]") where a host or interface is given: the program forwards
// IPv4 only, and would only say it cannot resolve such a name.
bool isIpv6Literal(const std::string& host);
inline constexpr const char* ipv6Refusal = "IPv6 addresses are not supported";

// The usage text of --help: of one command when `command` names one, else of all.
std::string usageText(const std::string& command = {});

// The option a refused field of add or edit was given with ("--max-sessions", ...).
const char* optionOfField(const std::string& field);

} // namespace zavrin::ctl
