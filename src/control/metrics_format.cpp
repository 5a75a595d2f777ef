#include "control/metrics_format.h"

#include "control/json_text.h"
#include "engine/forwarding_operation.h"
#include "engine/host_resolution.h"
#include "platform/socket_address.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>

#include <QJsonArray>

namespace zavrin::control {

namespace {

using json::key;

bool readInt(const QJsonObject& object, const char* name, int32_t* out) {
    const QJsonValue value = object.value(key(name));
    const double number = value.toDouble();
    if (!value.isDouble() || std::trunc(number) != number ||
        number < std::numeric_limits<int32_t>::min() ||
        number > std::numeric_limits<int32_t>::max())
        return false;
    *out = static_cast<int32_t>(number);
    return true;
}

bool readDouble(const QJsonObject& object, const char* name, double* out) {
    const QJsonValue value = object.value(key(name));
    if (!value.isDouble())
        return false;
    *out = value.toDouble();
    return true;
}

bool readOperation(const QJsonObject& object, OperationFigures* figures) {
    int32_t protocol = 0;
    int32_t port = 0;
    if (!readInt(object, "number", &figures->number) || !readInt(object, "protocol", &protocol) ||
        protocol < 0 || !readInt(object, "localPort", &port) || port < 0 || port > 65535 ||
        !parseDottedQuad(object.value(key("localAddress")).toString().toStdString(),
                         &figures->localAddress) ||
        !object.value(key("running")).isBool() || !readInt(object, "threads", &figures->threads) ||
        !readInt(object, "activeSessions", &figures->activeSessions) ||
        !readInt(object, "totalSessions", &figures->totalSessions) ||
        !readDouble(object, "bytesFromConnectors", &figures->bytesFromConnectors) ||
        !readDouble(object, "bytesFromRemote", &figures->bytesFromRemote) ||
        !readDouble(object, "rateFromConnectors", &figures->rateFromConnectors) ||
        !readDouble(object, "rateFromRemote", &figures->rateFromRemote) ||
        !object.value(key("refusals")).isObject())
        return false;
    figures->protocol = static_cast<uint32_t>(protocol);
    figures->localPort = static_cast<uint16_t>(port);
    figures->running = object.value(key("running")).toBool();
    // Not in the answers of programs from before it.
    figures->waiting = object.value(key("waiting")).toBool(false);
    const QJsonObject refusals = object.value(key("refusals")).toObject();
    for (size_t i = 0; i < refusalEvents.size(); ++i)
        if (!readDouble(refusals, refusalKey(refusalEvents[i]), &figures->refusals[i]))
            return false;
    return true;
}

// A sample value as the exposition format writes floats.
std::string sampleValue(double value) {
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    char text[40];
    if (std::trunc(value) == value && std::fabs(value) < 9007199254740992.0)
        std::snprintf(text, sizeof text, "%.0f", value);
    else
        std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// A label value with backslash, double quote and line feed escaped.
std::string labelValue(const std::string& value) {
    std::string escaped;
    for (const char c : value) {
        if (c == '\\' || c == '"')
            escaped += '\\';
        if (c == '\n') {
            escaped += "\\n";
            continue;
        }
        escaped += c;
    }
    return escaped;
}

std::string protocolLabel(uint32_t protocol) {
    if (protocol == protocolTcp)
        return "tcp";
    if (protocol == protocolUdp)
        return "udp";
    return std::to_string(protocol);
}

// What identifies an operation's series: its listener, which stays when rows move.
std::string operationLabels(const OperationFigures& operation) {
    return "protocol=\"" + labelValue(protocolLabel(operation.protocol)) + "\",local_address=\"" +
           dottedQuad(operation.localAddress) + "\",local_port=\"" +
           std::to_string(operation.localPort) + "\"";
}

// Two rows may name the same listener (only one of them can run): the series go to the one that
// runs, else to the top one, so that each series exists once.
std::vector<const OperationFigures*> seriesOwners(const std::vector<OperationFigures>& operations) {
    std::vector<const OperationFigures*> owners;
    for (const OperationFigures& operation : operations) {
        const auto same = [&operation](const OperationFigures* owner) {
            return owner->protocol == operation.protocol &&
                   owner->localAddress == operation.localAddress &&
                   owner->localPort == operation.localPort;
        };
        const auto it = std::find_if(owners.begin(), owners.end(), same);
        if (it == owners.end())
            owners.push_back(&operation);
        else if (operation.running && !(*it)->running)
            *it = &operation;
    }
    return owners;
}

class Exposition {
public:
    void family(const char* name, const char* type, const char* help) {
        m_text += std::string("# HELP ") + name + " " + help + "\n";
        m_text += std::string("# TYPE ") + name + " " + type + "\n";
        m_name = name;
    }
    void sample(const std::string& labels, double value) {
        m_text += m_name;
        if (!labels.empty()) {
            m_text += '{';
            m_text += labels;
            m_text += '}';
        }
        m_text += ' ';
        m_text += sampleValue(value);
        m_text += '\n';
    }
    std::string take() { return std::move(m_text); }

private:
    std::string m_text;
    std::string m_name;
};

struct OperationFamily {
    const char* name;
    const char* type;
    const char* help;
    std::function<double(const OperationFigures&)> value;
};

} // namespace

const char* refusalKey(SessionEvent event) {
    switch (event) {
    case SessionEvent::BadIp:
        return "badIp";
    case SessionEvent::TooManySessions:
        return "tooManySessions";
    case SessionEvent::TooManyThreads:
        return "tooManyThreads";
    case SessionEvent::UnableToResolve:
        return "unableToResolve";
    case SessionEvent::UnableToCreateSocket:
        return "unableToCreateSocket";
    case SessionEvent::UnableToConnect:
        return "unableToConnect";
    case SessionEvent::AllocationFault:
        return "allocationFault";
    case SessionEvent::Accepted:
    case SessionEvent::Ended:
        break;
    }
    return "";
}

std::string refusalReason(SessionEvent event) {
    static constexpr const char prefix[] = "Session rejected - ";
    const std::string text = eventText(event, languageEnglish);
    const size_t length = std::strlen(prefix);
    return text.compare(0, length, prefix) == 0 ? text.substr(length) : text;
}

std::optional<ProgramFigures> figuresFromStatusAnswer(const QJsonObject& answer) {
    ProgramFigures figures;
    if (!readInt(answer, "threads", &figures.threads) ||
        !readInt(answer, "sessions", &figures.sessions) ||
        !answer.value(key("operations")).isArray())
        return std::nullopt;
    const QJsonArray operations = answer.value(key("operations")).toArray();
    for (const QJsonValue& value : operations) {
        OperationFigures operation;
        if (!value.isObject() || !readOperation(value.toObject(), &operation))
            return std::nullopt;
        figures.operations.push_back(operation);
    }
    return figures;
}

std::string formatMetrics(const ProgramFigures& figures) {
    Exposition out;
    out.family("zavrin_threads", "gauge",
               "Threads of the program that count against its thread limit.");
    out.sample({}, figures.threads);
    out.family("zavrin_sessions", "gauge", "Live sessions of all operations.");
    out.sample({}, figures.sessions);

    const OperationFamily families[] = {
        {"zavrin_operation_running", "gauge", "1 while the operation's listener is up.",
         [](const OperationFigures& o) { return o.running ? 1.0 : 0.0; }},
        {"zavrin_operation_waiting", "gauge",
         "1 while the operation is meant to run but could not start; it is tried again every "
         "5 s.",
         [](const OperationFigures& o) { return o.waiting ? 1.0 : 0.0; }},
        {"zavrin_operation_threads", "gauge", "Threads of the operation.",
         [](const OperationFigures& o) { return double(o.threads); }},
        {"zavrin_operation_sessions", "gauge", "Live sessions of the operation.",
         [](const OperationFigures& o) { return double(o.activeSessions); }},
        {"zavrin_operation_sessions_started_total", "counter",
         "Sessions established since the operation's last start.",
         [](const OperationFigures& o) { return double(o.totalSessions); }},
        {"zavrin_operation_bytes_from_connectors_total", "counter",
         "Bytes received from connectors since the operation's last start.",
         [](const OperationFigures& o) { return o.bytesFromConnectors; }},
        {"zavrin_operation_bytes_from_remote_total", "counter",
         "Bytes received from remote hosts since the operation's last start.",
         [](const OperationFigures& o) { return o.bytesFromRemote; }},
        {"zavrin_operation_rate_from_connectors_bytes_per_second", "gauge",
         "Data rate from connectors, averaged over the last 15 seconds.",
         [](const OperationFigures& o) { return o.rateFromConnectors; }},
        {"zavrin_operation_rate_from_remote_bytes_per_second", "gauge",
         "Data rate from remote hosts, averaged over the last 15 seconds.",
         [](const OperationFigures& o) { return o.rateFromRemote; }},
    };
    // The row number changes whenever a row is added above; it lives here only, so that a
    // query can join it on the listener's labels.
    out.family("zavrin_operation_info", "gauge",
               "1 for each row of the operations list: its number (1 the top row) and listener.");
    for (const OperationFigures& operation : figures.operations)
        out.sample("operation=\"" + std::to_string(operation.number) + "\"," +
                       operationLabels(operation),
                   1);

    const std::vector<const OperationFigures*> owners = seriesOwners(figures.operations);
    for (const OperationFamily& family : families) {
        out.family(family.name, family.type, family.help);
        for (const OperationFigures* operation : owners)
            out.sample(operationLabels(*operation), family.value(*operation));
    }

    out.family("zavrin_operation_refusals_total", "counter",
               "Connectors refused since the operation's last start, by reason.");
    for (const OperationFigures* operation : owners)
        for (size_t i = 0; i < refusalEvents.size(); ++i)
            out.sample(operationLabels(*operation) + ",reason=\"" +
                           labelValue(refusalReason(refusalEvents[i])) + "\"",
                       operation->refusals[i]);
    return out.take();
}

} // namespace zavrin::control
