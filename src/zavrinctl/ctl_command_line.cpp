#include "zavrinctl/ctl_command_line.h"

#include "control/operation_values.h"
#include "control/program_commands.h"
#include "engine/blank_text.h"
#include "platform/result.h"
#include "zavrinctl/metrics_http.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <initializer_list>
#include <limits>
#include <string_view>
#include <unistd.h>

namespace zavrin::ctl {

namespace {

using control::OperationPatch;

struct CommandSpec {
    CtlCommand command;
    const char* name;
    bool takesOperationOptions;
    // Positional arguments after the name: at least, at most.
    size_t minArguments;
    size_t maxArguments;
};

constexpr CommandSpec commandSpecs[] = {
    {CtlCommand::Help, "help", false, 0, 0},
    {CtlCommand::List, "list", false, 0, 0},
    {CtlCommand::Add, "add", true, 1, 1},
    {CtlCommand::Edit, "edit", true, 1, 2},
    {CtlCommand::Remove, "remove", false, 1, 1},
    {CtlCommand::Start, "start", false, 1, 1},
    {CtlCommand::Stop, "stop", false, 1, 1},
    {CtlCommand::Status, "status", false, 0, 0},
    {CtlCommand::Sessions, "sessions", false, 0, 1},
    {CtlCommand::Disconnect, "disconnect", false, 2, 2},
    {CtlCommand::Metrics, "metrics", false, 0, 0},
    {CtlCommand::Export, "export", false, 0, 0},
    {CtlCommand::Import, "import", false, 1, 1},
    {CtlCommand::ImportRinetd, "import-rinetd", false, 1, 1},
    {CtlCommand::Logging, "logging", false, 0, 0},
    {CtlCommand::Apply, "apply", false, 1, 1},
    {CtlCommand::ServiceUnit, "service-unit", false, 0, 1},
};

// EditOnly: edit, remove and apply; Logging: logging; DryRun: import and apply.
enum class Scope { Global, Operation, EditOnly, MetricsOnly, Logging, DryRun, ExportOnly };

struct OptionSpec {
    const char* name;
    bool takesValue;
    Scope scope;
    bool repeatable;
};

constexpr OptionSpec optionSpecs[] = {
    {"--json", false, Scope::Global, false},
    {"--settings", true, Scope::Global, false},
    {"--socket", true, Scope::Global, false},
    {"--timeout", true, Scope::Global, false},
    {"--help", false, Scope::Global, false},
    {"--version", false, Scope::Global, false},
// The fields zavrinctl takes as "--<flag> VALUE" without a rule of its own.
#define ZAVRIN_PLAIN_OPTION_number(flag) {flag, true, Scope::Operation, false},
#define ZAVRIN_PLAIN_OPTION_text(flag) {flag, true, Scope::Operation, false},
#define ZAVRIN_PLAIN_OPTION_own(flag)
#define ZAVRIN_PLAIN_OPTION(Tag, name, Stored, Input, fallback, file, json, option, flag, ...)     \
    ZAVRIN_PLAIN_OPTION_##option(flag)
    ZAVRIN_OPERATION_FIELDS(ZAVRIN_PLAIN_OPTION)
#undef ZAVRIN_PLAIN_OPTION
#undef ZAVRIN_PLAIN_OPTION_own
#undef ZAVRIN_PLAIN_OPTION_text
#undef ZAVRIN_PLAIN_OPTION_number
        {"--local-ip", true, Scope::Operation, false},
    {"--remote", true, Scope::Operation, false},
    {"--bounce", false, Scope::Operation, false},
    {"--remote-port", true, Scope::Operation, false},
    {"--icmp", false, Scope::Operation, false},
    {"--no-icmp", false, Scope::Operation, false},
    {"--allow", true, Scope::Operation, true},
    {"--block", true, Scope::Operation, true},
    {"--no-filters", false, Scope::Operation, false},
    {"--yes", false, Scope::EditOnly, false},
    {"--listen", true, Scope::MetricsOnly, false},
    {"--on", false, Scope::Logging, false},
    {"--off", false, Scope::Logging, false},
    {"--file", true, Scope::Logging, false},
    {"--format", true, Scope::Logging, false},
    {"--date-format", true, Scope::Logging, false},
    {"--interval", true, Scope::Logging, false},
    {"--skip-blocked", false, Scope::Logging, false},
    {"--log-blocked", false, Scope::Logging, false},
    {"--dry-run", false, Scope::DryRun, false},
    {"--all", false, Scope::ExportOnly, false},
};

struct GivenOption {
    const OptionSpec* spec;
    std::string value;
};

const OptionSpec* findOption(const std::string& name) {
    for (const OptionSpec& spec : optionSpecs)
        if (name == spec.name)
            return &spec;
    return nullptr;
}

const CommandSpec* findCommand(const std::string& name) {
    for (const CommandSpec& spec : commandSpecs)
        if (name == spec.name)
            return &spec;
    return nullptr;
}

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

// A whole number as the options dialog's boxes read it into a signed 32-bit value; an optional
// "-" lets a negative count reach the check, which names it.
bool parseNumber(const std::string& text, int32_t* number) {
    if (text.empty() || text.size() > 11)
        return false;
    size_t start = text[0] == '-' ? 1 : 0;
    if (start == text.size() || text.find_first_not_of("0123456789", start) != std::string::npos)
        return false;
    const long long value = std::stoll(text);
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        return false;
    *number = static_cast<int32_t>(value);
    return true;
}

bool parseOperationNumber(const std::string& text, int32_t* number) {
    return parseNumber(text, number) && *number >= 1;
}

// An operation as a command names it: its row number, or (with a ":") its listener. The
// error, without the command's name, when it is neither.
Result<void> takeOperation(const std::string& text, control::Request& request) {
    if (text.find(':') == std::string::npos) {
        if (!parseOperationNumber(text, &request.number))
            return Error::message(quoted(text) + " is not an operation number");
        return {};
    }
    Result<control::Listener> listener = control::parseListener(text);
    if (!listener)
        return Error::message(listener.text());
    request.listener = *listener;
    return {};
}

// How zavrinctl takes a field: as the table's option column says.
enum class Option { number, text, own };

Result<void> readPlain(Option option, const std::string& name, const std::string& value,
                       std::optional<int32_t>& field) {
    int32_t number = 0;
    if (option != Option::number || !parseNumber(value, &number))
        return Error::message(name + ": " + quoted(value) + " is not a whole number");
    field = number;
    return {};
}

Result<void> readPlain(Option, const std::string&, const std::string& value,
                       std::optional<std::string>& field) {
    field = value;
    return {};
}

// Fields that only an own rule takes never reach here.
template <typename Value>
Result<void> readPlain(Option, const std::string& name, const std::string&, std::optional<Value>&) {
    return Error::message(name + ": not a plain option");
}

class OperationOptions {
public:
    explicit OperationOptions(bool editing) : m_editing(editing) {}

    // One option of add or edit; the error names it.
    Result<void> take(const GivenOption& option) {
        const std::string name = option.spec->name;
        const std::string& value = option.value;
        Result<void> plain;
        int32_t number = 0;
        if (takePlain(name, value, &plain)) {
            // Zero gets the options dialog's own refusal; below it, that text would be wrong.
            if (plain && name == "--max-sessions" && m_patch.maxSessions < 0)
                return Error::message(
                    name + ": " + quoted(value) +
                    " is below 1: give the most simultaneous sessions, 1 or more");
            return plain;
        }
        if (name == "--remote-port") {
            if (!parseNumber(value, &number))
                return Error::message(name + ": " + quoted(value) + " is not a whole number");
            m_remotePort = number;
        } else if (name == "--local-ip") {
            if (isIpv6Literal(value))
                return Error::message(name + ": " + quoted(value) + ": " + ipv6Refusal);
            m_patch.localInterfaceText = value;
        } else if (name == "--remote") {
            if (value.find("://") != std::string::npos)
                return Error::message(
                    name + ": " + quoted(value) +
                    " is not HOST:PORT: give the host without a scheme such as http://");
            if (value.find_first_of(" \t\r\n") != std::string::npos)
                return Error::message(name + ": " + quoted(value) +
                                      " is not HOST:PORT: it holds a blank");
            const size_t colon = value.rfind(':');
            if (colon != std::string::npos && isIpv6Literal(value.substr(0, colon)))
                return Error::message(name + ": " + quoted(value) + ": " + ipv6Refusal);
            if (colon == std::string::npos || !parseNumber(value.substr(colon + 1), &number))
                return Error::message(name + ": " + quoted(value) + " is not HOST:PORT");
            m_remote = true;
            m_patch.remoteHost = value.substr(0, colon);
            m_patch.remotePort = number;
        } else if (name == "--bounce") {
            m_bounce = true;
        } else if (name == "--icmp" || name == "--no-icmp") {
            if (m_patch.forwardIcmp)
                return Error::message("--icmp and --no-icmp exclude each other");
            m_patch.forwardIcmp = name == "--icmp";
        } else if (name == "--allow" || name == "--block") {
            IpRange range;
            if (!control::parseRangeText(value, &range))
                return Error::message(name + ": " + quoted(value) +
                                      " is not an address or a range A-B of dotted quads");
            control::addFilterRange(name == "--allow" ? m_allow : m_block, range);
            (name == "--allow" ? m_allowGiven : m_blockGiven) = true;
        } else if (name == "--no-filters") {
            m_noFilters = true;
        } else if (name == "--yes") {
            m_closeSessions = true;
        }
        return {};
    }

    // The patch once every option is in; the error when options contradict each other or add
    // lacks the remote side.
    Result<void> finish(control::Request& request) {
        if (m_remote && m_bounce)
            return Error::message(
                "--remote and --bounce exclude each other (--bounce takes --remote-port)");
        if (m_remote && m_remotePort)
            return Error::message(
                "--remote and --remote-port exclude each other (--remote takes HOST:PORT)");
        if (!m_editing && !m_remote && !m_bounce)
            return Error::message("add needs --remote HOST:PORT or --bounce --remote-port N");
        if (!m_editing && m_bounce && !m_remotePort)
            return Error::message("--bounce needs --remote-port N");
        if (!m_editing && !m_patch.localPort)
            return Error::message("add needs --local-port N");
        if (m_editing && m_patch == OperationPatch{} && !m_remote && !m_bounce && !m_remotePort &&
            !m_allowGiven && !m_blockGiven && !m_noFilters)
            return Error::message(
                "edit: nothing to change: give the values to change (see zavrinctl edit "
                "--help)");
        if (m_remote)
            m_patch.bounce = false;
        if (m_bounce)
            m_patch.bounce = true;
        if (m_remotePort)
            m_patch.remotePort = *m_remotePort;
        if (m_allowGiven)
            m_patch.allowList = m_allow;
        if (m_blockGiven)
            m_patch.blockList = m_block;
        if (m_noFilters)
            m_patch.applyFilters = false;
        else if (m_allowGiven || m_blockGiven)
            m_patch.applyFilters = true;
        request.operation = m_patch;
        request.closeSessions = m_closeSessions;
        return {};
    }

    OperationPatch& patch() { return m_patch; }

private:
    // A field the table gives a plain option: true when `name` is one, with `read` a failure when
    // its value does not read.
    bool takePlain(const std::string& name, const std::string& value, Result<void>* read) {
#define ZAVRIN_TAKE_PLAIN(Tag, field, Stored, Input, fallback, file, json, option, flag, ...)      \
    if (Option::option != Option::own && name == flag) {                                           \
        *read = readPlain(Option::option, name, value, m_patch.field);                             \
        return true;                                                                               \
    }
        ZAVRIN_OPERATION_FIELDS(ZAVRIN_TAKE_PLAIN)
#undef ZAVRIN_TAKE_PLAIN
        return false;
    }

    bool m_editing;
    OperationPatch m_patch;
    std::optional<int32_t> m_remotePort;
    bool m_remote = false;
    bool m_bounce = false;
    bool m_noFilters = false;
    bool m_closeSessions = false;
    bool m_allowGiven = false;
    bool m_blockGiven = false;
    FilterList m_allow;
    FilterList m_block;
};

// A relative log file path means, as for any command, the working folder: the program, and
// the service above all (whose folder is /), would read it against its own.
std::string wholePath(const std::string& path) {
    if (isBlank(path) || path.front() == '/')
        return path;
    std::vector<char> folder(4096);
    while (!::getcwd(folder.data(), folder.size()) && errno == ERANGE)
        folder.resize(folder.size() * 2);
    if (folder[0] != '/')
        return path; // the program refuses it, naming it
    std::string whole = folder.data();
    return whole + (whole.back() == '/' ? "" : "/") + path;
}

// One option of logging; the error names it.
Result<void> takeLoggingOption(const GivenOption& option, control::LoggingPatch& patch) {
    const std::string name = option.spec->name;
    const std::string& value = option.value;
    if (name == "--on" || name == "--off") {
        if (patch.enabled)
            return Error::message("--on and --off exclude each other");
        patch.enabled = name == "--on";
    } else if (name == "--skip-blocked" || name == "--log-blocked") {
        if (patch.skipBlocked)
            return Error::message("--skip-blocked and --log-blocked exclude each other");
        patch.skipBlocked = name == "--skip-blocked";
    } else if (name == "--interval") {
        int32_t seconds = 0;
        if (value.empty())
            seconds = 0; // an empty box reads 0, as in the dialog
        else if (!parseNumber(value, &seconds))
            return Error::message(name + ": " + quoted(value) +
                                  " is not a whole number of seconds");
        patch.flushIntervalSeconds = seconds;
    } else {
        if (value.find('\0') != std::string::npos)
            return Error::message(name + ": the text holds a zero character");
        if (value.size() > control::maxLoggingText)
            return Error::message(name + ": longer than " +
                                  std::to_string(control::maxLoggingText) + " characters");
        if (name == "--format" && value.empty())
            return Error::message(name +
                                  ": the entry format is empty, so every log line would be empty");
        if (name == "--file")
            patch.logFilePath = wholePath(value);
        else if (name == "--format")
            patch.entryFormat = value;
        else
            patch.dateTimeFormat = value;
    }
    return {};
}

ParsedCommandLine refuse(std::string error, bool json) {
    ParsedCommandLine parsed;
    parsed.error = std::move(error);
    parsed.json = json;
    return parsed;
}

bool protocolWord(const std::string& text, uint32_t* protocol) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "tcp")
        *protocol = protocolTcp;
    else if (lower == "udp")
        *protocol = protocolUdp;
    else
        return false;
    return true;
}

control::Command requestCommand(CtlCommand command) {
    switch (command) {
    case CtlCommand::List:
        return control::Command::List;
    case CtlCommand::Add:
        return control::Command::Add;
    case CtlCommand::Edit:
        return control::Command::Edit;
    case CtlCommand::Remove:
        return control::Command::Remove;
    case CtlCommand::Start:
        return control::Command::Start;
    case CtlCommand::Stop:
        return control::Command::Stop;
    case CtlCommand::Status:
    case CtlCommand::Metrics:
        return control::Command::Status;
    case CtlCommand::Sessions:
        return control::Command::Sessions;
    case CtlCommand::Disconnect:
        return control::Command::Disconnect;
    case CtlCommand::Export:
        return control::Command::Export;
    case CtlCommand::Import:
    case CtlCommand::ImportRinetd:
        return control::Command::Import;
    case CtlCommand::Logging:
        return control::Command::Logging;
    case CtlCommand::Apply:
        return control::Command::Apply;
    case CtlCommand::Help:
    case CtlCommand::Version:
    case CtlCommand::ServiceUnit:
        break;
    }
    return control::Command::List;
}

// The positional arguments of a command, after its name.
Result<void> readArguments(const CommandSpec& spec, const std::vector<std::string>& arguments,
                           Invocation& invocation, OperationOptions& options) {
    const std::string& name = invocation.commandName;
    control::Request& request = invocation.request;
    switch (spec.command) {
    case CtlCommand::Add: {
        uint32_t protocol = 0;
        if (!protocolWord(arguments[0], &protocol))
            return Error::message("add: " + quoted(arguments[0]) + " is not tcp or udp");
        options.patch().protocol = protocol;
        break;
    }
    case CtlCommand::Edit:
        if (arguments.size() > 1) {
            uint32_t protocol = 0;
            if (!protocolWord(arguments[1], &protocol))
                return Error::message("edit: " + quoted(arguments[1]) + " is not tcp or udp");
            options.patch().protocol = protocol;
        }
        [[fallthrough]];
    case CtlCommand::Remove:
    case CtlCommand::Start:
    case CtlCommand::Stop:
    case CtlCommand::Disconnect:
        if (Result<void> taken = takeOperation(arguments[0], request); !taken)
            return Error::message(name + ": " + taken.text());
        if (spec.command == CtlCommand::Disconnect &&
            !control::parseEndpoint(arguments[1], &request.connectorAddress,
                                    &request.connectorPort))
            return Error::message(
                "disconnect: " + quoted(arguments[1]) +
                " is not a connector CONNECTOR_IP:PORT (a dotted quad, a port 1 to 65535)");
        break;
    case CtlCommand::Sessions:
        if (!arguments.empty())
            if (Result<void> taken = takeOperation(arguments[0], request); !taken)
                return Error::message("sessions: " + taken.text());
        break;
    case CtlCommand::ServiceUnit:
        if (!arguments.empty()) {
            if (arguments[0].empty() || arguments[0].front() != '/')
                return Error::message("service-unit: " + quoted(arguments[0]) +
                                      " is not an absolute path");
            invocation.programPath = arguments[0];
        }
        break;
    case CtlCommand::Import:
    case CtlCommand::ImportRinetd:
    case CtlCommand::Apply:
        if (arguments[0].empty())
            return Error::message(name + ": the file name is empty");
        invocation.file = arguments[0];
        break;
    default:
        break;
    }
    return {};
}

} // namespace

bool worksOnSettingsFile(CtlCommand command) {
    switch (command) {
    case CtlCommand::Help:
    case CtlCommand::Version:
    case CtlCommand::ServiceUnit:
        return false;
    default:
        return !control::needsRunningProgram(requestCommand(command));
    }
}

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    const bool json = std::find(arguments.begin(), arguments.end(), "--json") != arguments.end();
    std::vector<GivenOption> given;
    std::vector<std::string> positionals;
    bool help = false;
    bool version = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "-h") {
            help = true;
            continue;
        }
        if (argument.size() < 2 || argument[0] != '-') {
            positionals.push_back(argument);
            continue;
        }
        const size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        const OptionSpec* spec = findOption(name);
        if (!spec)
            return refuse("unknown option " + name + " (see zavrinctl --help)", json);
        GivenOption option{spec, {}};
        if (spec->takesValue) {
            if (equals != std::string::npos)
                option.value = argument.substr(equals + 1);
            else if (i + 1 < arguments.size())
                option.value = arguments[++i];
            else
                return refuse(name + " needs a value", json);
        } else if (equals != std::string::npos) {
            return refuse(name + " takes no value", json);
        }
        if (!spec->repeatable &&
            std::any_of(given.begin(), given.end(),
                        [spec](const GivenOption& other) { return other.spec == spec; }))
            return refuse(name + " is given twice", json);
        if (name == "--help")
            help = true;
        if (name == "--version")
            version = true;
        given.push_back(std::move(option));
    }

    Invocation invocation;
    invocation.json = json;
    if (help || (!positionals.empty() && positionals[0] == "help")) {
        invocation.command = CtlCommand::Help;
        // "add --help", "help add": that command's usage alone.
        for (const std::string& word : positionals)
            if (word != "help" && findCommand(word)) {
                invocation.commandName = word;
                break;
            }
        return ParsedCommandLine{std::move(invocation), {}, json};
    }
    if (version) {
        invocation.command = CtlCommand::Version;
        return ParsedCommandLine{std::move(invocation), {}, json};
    }
    if (positionals.empty())
        return refuse("no command given (see zavrinctl --help)", json);
    const CommandSpec* command = findCommand(positionals[0]);
    if (!command)
        return refuse("unknown command " + quoted(positionals[0]) + " (see zavrinctl --help)",
                      json);
    invocation.command = command->command;
    invocation.commandName = command->name;
    invocation.request.command = requestCommand(command->command);
    const std::vector<std::string> rest(positionals.begin() + 1, positionals.end());
    if (rest.size() > command->maxArguments)
        return refuse(std::string(command->name) + ": unexpected argument " +
                          quoted(rest[command->maxArguments]),
                      json);
    if (rest.size() < command->minArguments)
        return refuse(std::string(command->name) + ": missing argument (see zavrinctl --help)",
                      json);

    OperationOptions options(command->command == CtlCommand::Edit);
    for (const GivenOption& option : given) {
        const std::string name = option.spec->name;
        if (option.spec->scope == Scope::Global) {
            if (name == "--settings") {
                if (option.value.empty())
                    return refuse("--settings: the path is empty", json);
                invocation.settingsPath = option.value;
            } else if (name == "--socket") {
                if (option.value.empty())
                    return refuse("--socket: the path is empty", json);
                invocation.socketPath = option.value;
            } else if (name == "--timeout") {
                int32_t seconds = 0;
                if (!parseNumber(option.value, &seconds) || seconds < 1 || seconds > 3600)
                    return refuse("--timeout: " + quoted(option.value) +
                                      " is not a number of seconds from 1 to 3600",
                                  json);
                invocation.timeout = std::chrono::seconds(seconds);
            }
            continue;
        }
        if (option.spec->scope == Scope::Logging) {
            if (command->command != CtlCommand::Logging)
                return refuse(std::string(command->name) + " takes no option " + name, json);
            if (Result<void> taken = takeLoggingOption(option, invocation.request.logging); !taken)
                return refuse(taken.text(), json);
            continue;
        }
        if (option.spec->scope == Scope::DryRun) {
            if (command->command != CtlCommand::Import && command->command != CtlCommand::Apply)
                return refuse(std::string(command->name) + " takes no option " + name, json);
            invocation.request.dryRun = true;
            continue;
        }
        if (option.spec->scope == Scope::ExportOnly) {
            if (command->command != CtlCommand::Export)
                return refuse(std::string(command->name) + " takes no option " + name, json);
            invocation.request.all = true;
            continue;
        }
        if (option.spec->scope == Scope::EditOnly &&
            (command->command == CtlCommand::Apply || command->command == CtlCommand::Remove)) {
            invocation.request.closeSessions = true;
            continue;
        }
        if (option.spec->scope == Scope::MetricsOnly) {
            if (command->command != CtlCommand::Metrics)
                return refuse(std::string(command->name) + " takes no option " + name, json);
            SocketAddress where;
            if (!parseListenAddress(option.value, &where))
                return refuse("--listen: " + quoted(option.value) +
                                  " is not PORT or ADDRESS:PORT (a dotted quad, a port 1 to "
                                  "65535)",
                              json);
            invocation.listen = where;
            continue;
        }
        if (!command->takesOperationOptions ||
            (option.spec->scope == Scope::EditOnly && command->command != CtlCommand::Edit))
            return refuse(std::string(command->name) + " takes no option " + name, json);
        if (Result<void> taken = options.take(option); !taken)
            return refuse(taken.text(), json);
    }
    if (invocation.settingsPath && invocation.socketPath)
        return refuse("--settings and --socket exclude each other", json);
    // The settings file names the program that uses it, or the file itself.
    if (invocation.settingsPath && command->command == CtlCommand::ServiceUnit)
        return refuse("--settings: " + std::string(command->name) + " takes no settings file",
                      json);

    Result<void> read = readArguments(*command, rest, invocation, options);
    if (read && command->takesOperationOptions)
        read = options.finish(invocation.request);
    if (!read)
        return refuse(read.text(), json);
    return ParsedCommandLine{std::move(invocation), {}, json};
}

bool isIpv6Literal(const std::string& host) {
    return host.find(':') != std::string::npos || (!host.empty() && host[0] == '[');
}

const char* optionOfField(const std::string& field) {
#define ZAVRIN_OPTION_OF_FIELD(Tag, name, Stored, Input, fallback, file, json, option, flag, ...)  \
    if (field == #name)                                                                            \
        return flag;
    ZAVRIN_OPERATION_FIELDS(ZAVRIN_OPTION_OF_FIELD)
#undef ZAVRIN_OPTION_OF_FIELD
    if (field == "logFilePath")
        return "--file";
    if (field == "flushIntervalSeconds")
        return "--interval";
    return "";
}

namespace {

constexpr const char* usageLine =
    "Usage: zavrinctl [--json] [--settings PATH | --socket PATH] [--timeout S] COMMAND ...\n";

// Each command's lines of the usage, under the names they describe.
struct CommandUsage {
    std::initializer_list<std::string_view> names;
    const char* text;
};

const CommandUsage commandUsages[] = {
    {{"list"}, "  list                          the operations\n"},
    {{"add"},
     "  add tcp|udp --local-port N [--local-ip IP] (--remote HOST:PORT | --bounce --remote-port "
     "N)\n"
     "      [--max-sessions N] [--udp-timeout MS] [--icmp] [--allow A[-B]]... [--block A[-B]]...\n"
     "      [--no-filters]            a new operation at the top (stopped); --udp-timeout and\n"
     "                                --icmp are for UDP operations\n"},
    {{"edit"},
     "  edit N [tcp|udp] [the options of add] [--no-icmp] [--yes]\n"
     "                                changes operation N; --yes closes its live sessions\n"},
    {{"remove"},
     "  remove N [--yes]              deletes operation N; --yes closes its live sessions\n"},
    {{"start", "stop"}, "  start N, stop N               (running program only)\n"},
    {{"status"},
     "  status                        threads, sessions, bytes and rates of every operation\n"},
    {{"sessions"}, "  sessions [N]                  the live sessions (of operation N)\n"},
    {{"disconnect"},
     "  disconnect N CONNECTOR_IP:PORT\n"
     "                                ends that connector's session of operation N\n"},
    {{"metrics"},
     "  metrics [--listen [ADDRESS:]PORT]\n"
     "                                the figures in the Prometheus text format; with --listen\n"
     "                                served over HTTP as GET /metrics (ADDRESS 127.0.0.1 unless\n"
     "                                given) until ended\n"},
    {{"export"},
     "  export [--all]                the operations with their filters as JSON; --all adds\n"
     "                                which run, the logging and the miscellaneous settings\n"},
    {{"import"},
     "  import FILE [--dry-run]       adds the operations of an export file (all or nothing);\n"
     "                                FILE - reads standard input; --dry-run only checks them\n"},
    {{"import-rinetd"},
     "  import-rinetd FILE            adds the forwarding rules of an rinetd configuration\n"},
    {{"apply"},
     "  apply FILE [--dry-run] [--yes]\n"
     "                                makes the operations equal to an export file (\"-\": "
     "standard\n"
     "                                input): equal ones keep running, changed ones are edited, "
     "missing\n"
     "                                ones removed, new ones added (--yes closes live sessions "
     "that\n"
     "                                this ends); --dry-run prints the plan and changes nothing\n"},
    {{"logging"},
     "  logging [--on|--off] [--file PATH] [--format TEXT] [--date-format TEXT] [--interval S]\n"
     "      [--skip-blocked|--log-blocked]\n"
     "                                shows the logging settings, or changes them as the logging\n"
     "                                dialog does\n"},
    {{"service-unit"},
     "  service-unit [PROGRAM]        the systemd unit the installer writes as root for PROGRAM\n"
     "                                (default: the zavrin beside zavrinctl), on standard "
     "output\n"},
};

} // namespace

std::string usageText(const std::string& command) {
    for (const CommandUsage& usage : commandUsages)
        for (std::string_view name : usage.names)
            if (name == command)
                return std::string(usageLine) + "\n" + usage.text +
                       "\nzavrinctl --help lists every command and the options of all of them.\n";
    std::string text = std::string(usageLine) + R"(
Works on the running program through its control socket; without one, list, add, edit, remove,
export, import, import-rinetd, apply and logging work on the settings file itself. With
--settings, the program is the one that uses that file.

Commands (N is the row of the main window's list, 1 the top row, or the operation's listener
tcp|udp:[ADDRESS]:PORT, e.g. tcp:127.0.0.1:8080, or udp::5353 whatever the local address, where
that names exactly one row):
)";
    for (const CommandUsage& usage : commandUsages)
        text += usage.text;
    text += R"(
Options:
  --json           machine-readable output: one JSON object
  --settings PATH  the program that uses this settings file (at the file's own socket), or,
                   where none runs, the file itself
  --socket PATH    the running program's control socket (default: /run/zavrin/control for
                   root, $XDG_RUNTIME_DIR/zavrin/control otherwise)
  --timeout S      seconds to wait for the running program's answer (default 30)
  --help           this text; after a command, that command's usage
  --version        zavrinctl's version

Exit codes: 0 done, 1 failed, 2 bad input (nothing changed), 3 no program is running.
)";
    return text;
}

} // namespace zavrin::ctl
