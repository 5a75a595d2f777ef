#include "control/control_protocol.h"

#include "control/json_text.h"
#include "engine/host_resolution.h"
#include "platform/socket_address.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <vector>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>

namespace zavrin::control {

namespace {

using json::key;

struct CommandInfo {
    Command command;
    const char* name;
    // The arguments it takes; those marked required must be there.
    std::initializer_list<const char*> arguments;
    std::initializer_list<const char*> required;
};

const CommandInfo commands[] = {
    {Command::List, "list", {}, {}},
    {Command::Export, "export", {"all"}, {}},
    {Command::Add, "add", {"operation"}, {"operation"}},
    {Command::Edit,
     "edit",
     {"number", "listener", "operation", "closeSessions"},
     {"number", "operation"}},
    {Command::Remove, "remove", {"number", "listener", "closeSessions"}, {"number"}},
    {Command::Start, "start", {"number", "listener"}, {"number"}},
    {Command::Stop, "stop", {"number", "listener"}, {"number"}},
    {Command::Import, "import", {"operations", "dryRun"}, {"operations"}},
    {Command::Status, "status", {}, {}},
    {Command::Sessions, "sessions", {"number", "listener"}, {}},
    {Command::Disconnect,
     "disconnect",
     {"number", "listener", "connector"},
     {"number", "connector"}},
    {Command::Logging, "logging", {"logging"}, {}},
    {Command::Apply,
     "apply",
     {"operations", "closeSessions", "dryRun", "logging", "miscellaneous"},
     {"operations"}},
};

const CommandInfo& infoOf(Command command) {
    for (const CommandInfo& info : commands)
        if (info.command == command)
            return info;
    return commands[0];
}

bool listed(std::initializer_list<const char*> names, const QString& name) {
    for (const char* candidate : names)
        if (name == QLatin1StringView(candidate))
            return true;
    return false;
}

Error refused(std::string error) {
    return Error::message(std::move(error));
}

bool readNumber(const QJsonValue& value, int32_t* number) {
    const double read = value.toDouble();
    if (!value.isDouble() || !std::isfinite(read) || std::trunc(read) != read || read < 1 ||
        read > std::numeric_limits<int32_t>::max())
        return false;
    *number = static_cast<int32_t>(read);
    return true;
}

Result<void> readLoggingText(const QJsonObject& object, const char* name,
                             std::optional<std::string>* text) {
    const QJsonValue value = object.value(key(name));
    if (value.isUndefined())
        return success();
    if (!value.isString())
        return Error::message(std::string(name) + ": must be a text");
    const QString read = value.toString();
    if (read.contains(QChar(0)))
        return Error::message(std::string(name) + ": holds a zero character");
    const std::string utf8 = read.toStdString();
    if (static_cast<size_t>(read.size()) > maxLoggingText)
        return Error::message(std::string(name) + ": longer than " +
                              std::to_string(maxLoggingText) + " characters");
    *text = utf8;
    return success();
}

Result<void> readLoggingSwitch(const QJsonObject& object, const char* name,
                               std::optional<bool>* value) {
    const QJsonValue read = object.value(key(name));
    if (read.isUndefined())
        return success();
    if (!read.isBool())
        return Error::message(std::string(name) + ": must be true or false");
    *value = read.toBool();
    return success();
}

Result<void> readLoggingPatch(const QJsonValue& value, LoggingPatch* patch) {
    if (!value.isObject())
        return Error::message("must be a JSON object");
    const QJsonObject object = value.toObject();
    static constexpr std::initializer_list<const char*> fields = {
        "enabled",        "logFilePath",          "entryFormat",
        "dateTimeFormat", "flushIntervalSeconds", "skipBlocked"};
    for (auto it = object.begin(); it != object.end(); ++it)
        if (!listed(fields, it.key()))
            return Error::message("unknown field " + quotedName(it.key()));
    Result<void> taken = readLoggingSwitch(object, "enabled", &patch->enabled);
    if (taken)
        taken = readLoggingText(object, "logFilePath", &patch->logFilePath);
    if (taken)
        taken = readLoggingText(object, "entryFormat", &patch->entryFormat);
    if (taken)
        taken = readLoggingText(object, "dateTimeFormat", &patch->dateTimeFormat);
    if (taken)
        taken = readLoggingSwitch(object, "skipBlocked", &patch->skipBlocked);
    if (!taken)
        return taken;
    const QJsonValue interval = object.value(key("flushIntervalSeconds"));
    if (!interval.isUndefined()) {
        const double read = interval.toDouble();
        if (!interval.isDouble() || !std::isfinite(read) || std::trunc(read) != read ||
            read < std::numeric_limits<int32_t>::min() ||
            read > std::numeric_limits<int32_t>::max())
            return Error::message("flushIntervalSeconds: must be a 32-bit whole number");
        patch->flushIntervalSeconds = static_cast<int32_t>(read);
    }
    return success();
}

constexpr const char* miscFlags[] = {"showTrayIcon",      "trayOnlyWhenMinimized",
                                     "hideTaskbarButton", "showBitsPerSecond",
                                     "startMinimized",    "minimizeOnClose"};

std::optional<bool> MiscPatch::*miscFlag(std::string_view name) {
    if (name == "showTrayIcon")
        return &MiscPatch::showTrayIcon;
    if (name == "trayOnlyWhenMinimized")
        return &MiscPatch::trayOnlyWhenMinimized;
    if (name == "hideTaskbarButton")
        return &MiscPatch::hideTaskbarButton;
    if (name == "showBitsPerSecond")
        return &MiscPatch::showBitsPerSecond;
    if (name == "startMinimized")
        return &MiscPatch::startMinimized;
    return &MiscPatch::minimizeOnClose;
}

Result<void> readMiscPatch(const QJsonValue& value, MiscPatch* patch) {
    if (!value.isObject())
        return Error::message("must be a JSON object");
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string name = it.key().toStdString();
        if (name == "restartPolicy") {
            const double read = it.value().toDouble();
            if (!it.value().isDouble() || (read != 0 && read != 1 && read != 2))
                return Error::message(
                    "restartPolicy: must be 0 (start them), 1 (ask) or 2 (never)");
            patch->restartPolicy = static_cast<int32_t>(read);
            continue;
        }
        if (std::find(std::begin(miscFlags), std::end(miscFlags), name) == std::end(miscFlags))
            return Error::message("unknown field " + quotedName(it.key()));
        if (!it.value().isBool())
            return Error::message(name + ": must be true or false");
        patch->*miscFlag(name) = it.value().toBool();
    }
    return success();
}

QJsonObject loggingPatchJson(const LoggingPatch& patch) {
    QJsonObject object;
    if (patch.enabled)
        object.insert(key("enabled"), *patch.enabled);
    if (patch.logFilePath)
        object.insert(key("logFilePath"), QString::fromStdString(*patch.logFilePath));
    if (patch.entryFormat)
        object.insert(key("entryFormat"), QString::fromStdString(*patch.entryFormat));
    if (patch.dateTimeFormat)
        object.insert(key("dateTimeFormat"), QString::fromStdString(*patch.dateTimeFormat));
    if (patch.flushIntervalSeconds)
        object.insert(key("flushIntervalSeconds"), *patch.flushIntervalSeconds);
    if (patch.skipBlocked)
        object.insert(key("skipBlocked"), *patch.skipBlocked);
    return object;
}

// Fills the arguments of `request` from `args`, which holds only names its command takes.
Result<void> readArguments(const QJsonObject& args, Request& request) {
    const QJsonValue number = args.value(key("number"));
    if (!number.isUndefined() && !readNumber(number, &request.number))
        return Error::message("number: must be an operation number from 1 on");
    const QJsonValue listener = args.value(key("listener"));
    if (!listener.isUndefined()) {
        if (!number.isUndefined())
            return Error::message("number and listener exclude each other");
        if (!listener.isString())
            return Error::message("listener: must be a text");
        Result<Listener> read = parseListener(listener.toString().toStdString());
        if (!read)
            return Error::message("listener: " + read.text());
        request.listener = *read;
    }
    const QJsonValue operation = args.value(key("operation"));
    if (!operation.isUndefined()) {
        Result<OperationPatch> patch = patchFromJson(operation);
        if (!patch)
            return Error::message("operation: " + patch.text());
        request.operation = std::move(patch).value();
    }
    const QJsonValue closeSessions = args.value(key("closeSessions"));
    if (!closeSessions.isUndefined()) {
        if (!closeSessions.isBool())
            return Error::message("closeSessions: must be true or false");
        request.closeSessions = closeSessions.toBool();
    }
    const QJsonValue operations = args.value(key("operations"));
    if (!operations.isUndefined()) {
        if (!operations.isArray())
            return Error::message("operations: must be a list of operations");
        const QJsonArray entries = operations.toArray();
        for (qsizetype i = 0; i < entries.size(); ++i) {
            Result<OperationPatch> patch = patchFromJson(entries.at(i));
            if (!patch)
                return Error::message("operations[" + std::to_string(i + 1) + "]: " + patch.text());
            request.operations.push_back(std::move(patch).value());
        }
    }
    const QJsonValue dryRun = args.value(key("dryRun"));
    if (!dryRun.isUndefined()) {
        if (!dryRun.isBool())
            return Error::message("dryRun: must be true or false");
        request.dryRun = dryRun.toBool();
    }
    const QJsonValue logging = args.value(key("logging"));
    if (!logging.isUndefined()) {
        if (const Result<void> read = readLoggingPatch(logging, &request.logging); !read)
            return Error::message("logging: " + read.text());
    }
    const QJsonValue miscellaneous = args.value(key("miscellaneous"));
    if (!miscellaneous.isUndefined()) {
        if (const Result<void> read = readMiscPatch(miscellaneous, &request.miscellaneous); !read)
            return Error::message("miscellaneous: " + read.text());
    }
    const QJsonValue all = args.value(key("all"));
    if (!all.isUndefined()) {
        if (!all.isBool())
            return Error::message("all: must be true or false");
        request.all = all.toBool();
    }
    const QJsonValue connector = args.value(key("connector"));
    if (!connector.isUndefined() &&
        (!connector.isString() ||
         !parseEndpoint(connector.toString().toStdString(), &request.connectorAddress,
                        &request.connectorPort)))
        return Error::message("connector: must be A.B.C.D:PORT");
    return success();
}

} // namespace

const char* commandName(Command command) {
    return infoOf(command).name;
}

QJsonObject loggingPatchToJson(const LoggingPatch& patch) {
    return loggingPatchJson(patch);
}

QJsonObject miscPatchToJson(const MiscPatch& patch) {
    QJsonObject object;
    for (const char* name : miscFlags)
        if (const std::optional<bool>& flag = patch.*miscFlag(name))
            object.insert(key(name), *flag);
    if (patch.restartPolicy)
        object.insert(key("restartPolicy"), *patch.restartPolicy);
    return object;
}

Result<QJsonDocument> readJsonDocument(const QByteArray& bytes) {
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return Error::message("not JSON: " + parseError.errorString().toStdString() + " at byte " +
                              std::to_string(parseError.offset));
    if (const std::optional<QString> twice =
            repeatedKey(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()))))
        return Error::message(quotedName(*twice) + " is given twice in one object");
    return document;
}

Result<Request> parseConfigurationDocument(const QByteArray& bytes, Request request) {
    const Result<QJsonDocument> parsed = readJsonDocument(bytes);
    if (!parsed)
        return parsed.cause();
    const QJsonDocument& document = *parsed;
    const QJsonObject top = document.object();
    bool shaped = document.isObject() && top.value(key("operations")).isArray();
    for (auto it = top.begin(); shaped && it != top.end(); ++it)
        shaped = listed({"operations", "logging", "miscellaneous"}, it.key());
    if (!shaped)
        return Error::message(
            "not an export file: it must be {\"operations\": [...]}, with \"logging\" and "
            "\"miscellaneous\" beside it as export --all writes them");
    request.operations.clear();
    const QJsonArray entries = top.value(key("operations")).toArray();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        Result<OperationPatch> patch = patchFromJson(entries.at(i));
        if (!patch)
            return Error::message("operation " + std::to_string(i + 1) + ": " + patch.text());
        request.operations.push_back(std::move(patch).value());
    }
    if (top.contains(key("logging")))
        if (const Result<void> read = readLoggingPatch(top.value(key("logging")), &request.logging);
            !read)
            return Error::message("logging: " + read.text());
    if (top.contains(key("miscellaneous")))
        if (const Result<void> read =
                readMiscPatch(top.value(key("miscellaneous")), &request.miscellaneous);
            !read)
            return Error::message("miscellaneous: " + read.text());
    return request;
}

QByteArray encodeRequest(const Request& request) {
    QJsonObject args;
    const auto operationArgument = [&request, &args] {
        if (request.listener)
            args.insert(key("listener"), QString::fromStdString(listenerText(*request.listener)));
        else
            args.insert(key("number"), request.number);
    };
    switch (request.command) {
    case Command::List:
    case Command::Status:
        break;
    case Command::Export:
        if (request.all)
            args.insert(key("all"), true);
        break;
    case Command::Add:
        args.insert(key("operation"), patchToJson(request.operation));
        break;
    case Command::Edit:
        operationArgument();
        args.insert(key("operation"), patchToJson(request.operation));
        args.insert(key("closeSessions"), request.closeSessions);
        break;
    case Command::Remove:
        args.insert(key("number"), request.number);
        if (request.closeSessions)
            args.insert(key("closeSessions"), true);
        break;
    case Command::Start:
    case Command::Stop:
        operationArgument();
        break;
    case Command::Import:
    case Command::Apply: {
        QJsonArray operations;
        for (const OperationPatch& patch : request.operations)
            operations.append(patchToJson(patch));
        args.insert(key("operations"), operations);
        if (request.command == Command::Apply) {
            args.insert(key("closeSessions"), request.closeSessions);
            if (!request.logging.empty())
                args.insert(key("logging"), loggingPatchJson(request.logging));
            if (!request.miscellaneous.empty())
                args.insert(key("miscellaneous"), miscPatchToJson(request.miscellaneous));
        }
        if (request.dryRun)
            args.insert(key("dryRun"), true);
        break;
    }
    case Command::Logging:
        if (!request.logging.empty())
            args.insert(key("logging"), loggingPatchJson(request.logging));
        break;
    case Command::Sessions:
        if (request.number > 0 || request.listener)
            operationArgument();
        break;
    case Command::Disconnect:
        operationArgument();
        args.insert(key("connector"), QString::fromStdString(endpointText(request.connectorAddress,
                                                                          request.connectorPort)));
        break;
    }
    QJsonObject object{{key("command"), QLatin1StringView(commandName(request.command))}};
    if (!args.isEmpty())
        object.insert(key("args"), args);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

Result<Request> parseRequest(std::string_view line) {
    if (line.size() > maxRequestBytes)
        return refused("request longer than " + std::to_string(maxRequestBytes) + " bytes");
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray(line.data(), static_cast<qsizetype>(line.size())), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return refused("not JSON: " + parseError.errorString().toStdString());
    if (!document.isObject())
        return refused("a request must be a JSON object");
    if (const std::optional<QString> twice = repeatedKey(line))
        return refused(quotedName(*twice) + " is given twice");
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.key() != QLatin1StringView("command") && it.key() != QLatin1StringView("args"))
            return refused("unknown request field " + quotedName(it.key()));

    const QJsonValue name = object.value(key("command"));
    if (!name.isString())
        return refused("command: missing, or not a text");
    const CommandInfo* info = nullptr;
    for (const CommandInfo& candidate : commands)
        if (name.toString() == QLatin1StringView(candidate.name))
            info = &candidate;
    if (!info)
        return refused("unknown command " + quotedName(name.toString()));

    const QJsonValue argsValue = object.value(key("args"));
    if (!argsValue.isUndefined() && !argsValue.isObject())
        return refused("args: must be a JSON object");
    const QJsonObject args = argsValue.toObject();
    for (auto it = args.begin(); it != args.end(); ++it)
        if (!listed(info->arguments, it.key()))
            return refused(std::string(info->name) + " takes no argument " + quotedName(it.key()));
    for (const char* required : info->required)
        if (!args.contains(key(required)) &&
            !(required == std::string_view("number") && args.contains(key("listener"))))
            return refused(std::string(info->name) + " needs the argument \"" + required + "\"");

    Request request;
    request.command = info->command;
    if (Result<void> read = readArguments(args, request); !read)
        return std::move(read).cause();
    return request;
}

std::optional<QString> repeatedKey(std::string_view json) {
    // One entry per open object or array; an object's names so far, and whether the next text
    // in it is a name.
    struct Level {
        bool object = false;
        bool nameNext = false;
        QSet<QString> names;
    };
    std::vector<Level> levels;
    size_t i = 0;
    const auto hex = [&](size_t at) {
        char16_t unit = 0;
        for (size_t k = at; k < at + 4 && k < json.size(); ++k) {
            const char c = json[k];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : 0;
            unit = static_cast<char16_t>(unit * 16 + digit);
        }
        return unit;
    };
    // The text that starts at the quote at i, as the reader decodes it; i ends after its quote.
    const auto readText = [&] {
        QString text;
        size_t run = ++i;
        const auto takeRun = [&] {
            text += QString::fromUtf8(json.data() + run, static_cast<qsizetype>(i - run));
        };
        while (i < json.size() && json[i] != '"') {
            if (json[i] != '\\') {
                ++i;
                continue;
            }
            takeRun();
            const char escaped = i + 1 < json.size() ? json[i + 1] : '\\';
            i += 2;
            switch (escaped) {
            case 'b':
                text += QChar(u'\b');
                break;
            case 'f':
                text += QChar(u'\f');
                break;
            case 'n':
                text += QChar(u'\n');
                break;
            case 'r':
                text += QChar(u'\r');
                break;
            case 't':
                text += QChar(u'\t');
                break;
            case 'u':
                text += QChar(hex(i));
                i += 4;
                break;
            default:
                text += QChar(static_cast<char16_t>(escaped));
                break;
            }
            run = i;
        }
        takeRun();
        ++i;
        return text;
    };
    while (i < json.size()) {
        const char c = json[i];
        switch (c) {
        case '{':
        case '[':
            levels.push_back(Level{c == '{', c == '{', {}});
            ++i;
            break;
        case '}':
        case ']':
            if (!levels.empty())
                levels.pop_back();
            ++i;
            break;
        case ',':
            if (!levels.empty() && levels.back().object)
                levels.back().nameNext = true;
            ++i;
            break;
        case '"': {
            const bool name = !levels.empty() && levels.back().nameNext;
            QString text = readText();
            if (name) {
                Level& level = levels.back();
                level.nameNext = false;
                if (level.names.contains(text))
                    return text;
                level.names.insert(std::move(text));
            }
            break;
        }
        default:
            ++i;
            break;
        }
    }
    return std::nullopt;
}

QJsonObject okAnswer() {
    return QJsonObject{{key("ok"), true}};
}

QJsonObject errorAnswer(const std::string& error, int exitCode) {
    return QJsonObject{
        {key("ok"), false}, {key("error"), QString::fromStdString(error)}, {key("exit"), exitCode}};
}

QByteArray encodeAnswer(const QJsonObject& answer) {
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

Result<QJsonObject> parseAnswer(std::string_view line) {
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray(line.data(), static_cast<qsizetype>(line.size())), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return Error::message("the answer is not a JSON object");
    const QJsonObject answer = document.object();
    if (!answer.value(key("ok")).isBool())
        return Error::message("the answer has no \"ok\"");
    return answer;
}

bool Listener::names(const OperationConfig& config) const {
    return config.protocol == protocol && config.localPort == port &&
           (!address || config.localAddress == *address);
}

Result<Listener> parseListener(const std::string& text) {
    const Error expected = Error::message(
        "\"" + text + "\" is not a listener tcp|udp:[ADDRESS]:PORT (ADDRESS a dotted quad, " +
        "left out for any; PORT 1 to 65535)");
    const size_t first = text.find(':');
    const size_t last = text.rfind(':');
    if (first == std::string::npos || first == last)
        return expected;
    Listener listener;
    const std::string protocol = text.substr(0, first);
    if (protocol == "tcp")
        listener.protocol = protocolTcp;
    else if (protocol == "udp")
        listener.protocol = protocolUdp;
    else
        return expected;
    const std::string address = text.substr(first + 1, last - first - 1);
    const std::string port = text.substr(last + 1);
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos)
        return expected;
    const unsigned long value = std::stoul(port);
    if (value < 1 || value > 65535)
        return expected;
    listener.port = static_cast<uint16_t>(value);
    if (!address.empty()) {
        uint32_t parsed = 0;
        if (!parseDottedQuad(address, &parsed))
            return expected;
        listener.address = parsed;
    }
    return listener;
}

std::string listenerText(const Listener& listener) {
    return std::string(listener.protocol == protocolUdp ? "udp" : "tcp") + ":" +
           (listener.address ? dottedQuad(*listener.address) : std::string()) + ":" +
           std::to_string(listener.port);
}

bool parseEndpoint(const std::string& text, uint32_t* address, uint16_t* port) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    const std::string portText = text.substr(colon + 1);
    if (portText.empty() || portText.size() > 5 ||
        portText.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long value = std::stoul(portText);
    uint32_t parsed = 0;
    if (value < 1 || value > 65535 || !parseDottedQuad(text.substr(0, colon), &parsed))
        return false;
    *address = parsed;
    *port = static_cast<uint16_t>(value);
    return true;
}

std::string endpointText(uint32_t address, uint16_t port) {
    return dottedQuad(address) + ":" + std::to_string(port);
}

} // namespace zavrin::control
