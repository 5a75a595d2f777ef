#include "zavrinctl/ctl_output.h"

#include "control/json_text.h"
#include "control/metrics_format.h"
#include "control/operation_values.h"
#include "engine/host_resolution.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include <QJsonArray>
#include <QJsonDocument>

namespace zavrin::ctl {

namespace {

using control::json::key;

std::string textOf(const QJsonObject& object, const char* name) {
    return object.value(key(name)).toString().toStdString();
}

// A number of the answer as a whole number where it is one.
std::string numberOf(const QJsonObject& object, const char* name) {
    const QJsonValue value = object.value(key(name));
    if (!value.isDouble())
        return "";
    const double number = value.toDouble();
    if (std::trunc(number) == number && std::fabs(number) < 1e15)
        return std::to_string(static_cast<long long>(number));
    return std::to_string(number);
}

std::string protocolOf(const QJsonObject& object) {
    const int protocol = object.value(key("protocol")).toInt();
    if (protocol == 6)
        return "TCP";
    if (protocol == 17)
        return "UDP";
    return std::to_string(protocol);
}

std::string rangesOf(const QJsonObject& object, const char* name) {
    std::string text;
    for (const QJsonValue& value : object.value(key(name)).toArray()) {
        const QJsonObject range = value.toObject();
        IpRange parsed;
        if (!parseDottedQuad(textOf(range, "from"), &parsed.from) ||
            !parseDottedQuad(textOf(range, "to"), &parsed.to))
            continue;
        if (!text.empty())
            text += ',';
        text += control::rangeText(parsed);
    }
    return text;
}

std::string filtersOf(const QJsonObject& object) {
    const std::string allow = rangesOf(object, "allowList");
    const std::string block = rangesOf(object, "blockList");
    std::string lists;
    if (!allow.empty())
        lists += "allow " + allow;
    if (!block.empty())
        lists += (lists.empty() ? "" : "; ") + ("block " + block);
    if (!object.value(key("applyFilters")).toBool())
        return lists.empty() ? "off" : "off (" + lists + ")";
    return lists.empty() ? "on (no ranges)" : lists;
}

// The status word, and the system's reason where a start failed.
std::string statusOf(const QJsonObject& entry) {
    const std::string reason = textOf(entry, "reason");
    // Meant to run: tried again by itself.
    const std::string status =
        textOf(entry, "state") == "waiting" ? "Waiting to start" : textOf(entry, "status");
    return status + (reason.empty() ? "" : " (" + reason + ")");
}

std::string listText(const QJsonObject& answer) {
    std::vector<std::vector<std::string>> rows;
    for (const QJsonValue& value : answer.value(key("operations")).toArray()) {
        const QJsonObject entry = value.toObject();
        const bool udp = entry.value(key("protocol")).toInt() == 17;
        rows.push_back({
            numberOf(entry, "number"),
            statusOf(entry),
            protocolOf(entry),
            textOf(entry, "localAddress"),
            numberOf(entry, "localPort"),
            textOf(entry, "forwardTo"),
            numberOf(entry, "remotePort"),
            numberOf(entry, "maxSessions"),
            udp ? numberOf(entry, "udpTimeoutMs") + " ms" : "-",
            udp ? (entry.value(key("forwardIcmp")).toBool() ? "yes" : "no") : "-",
            filtersOf(entry),
        });
    }
    if (rows.empty())
        return "No operations.\n";
    return renderTable({"#", "Status", "Protocol", "Local IP", "Local port", "Forward to host",
                        "Forward to port", "Max sessions", "UDP timeout", "ICMP", "Filters"},
                       rows);
}

// A figure as the status panel writes it when the answer carries its text, else the number.
std::string figureOf(const QJsonObject& entry, const char* name) {
    const std::string text = textOf(entry, (std::string(name) + "Text").c_str());
    return text.empty() ? numberOf(entry, name) : text;
}

std::string statusText(const QJsonObject& answer) {
    std::string text = "Threads: " + numberOf(answer, "threads") +
                       ", sessions: " + numberOf(answer, "sessions") + "\n";
    const QJsonObject logging = answer.value(key("logging")).toObject();
    if (logging.contains(key("writeError")))
        text += "Logging: cannot write " + textOf(logging, "logFilePath") + " (" +
                textOf(logging, "writeError") + "); " + numberOf(logging, "queuedLines") +
                " lines wait\n";
    std::vector<std::vector<std::string>> rows;
    std::string setupFailures;
    for (const QJsonValue& value : answer.value(key("operations")).toArray()) {
        const QJsonObject entry = value.toObject();
        if (entry.contains(key("setupError")))
            setupFailures += "Operation " + numberOf(entry, "number") +
                             ": the last session setup failed (" + textOf(entry, "setupError") +
                             ")\n";
        rows.push_back({
            numberOf(entry, "number"),
            statusOf(entry),
            protocolOf(entry),
            textOf(entry, "localAddress") + ":" + numberOf(entry, "localPort"),
            numberOf(entry, "threads"),
            numberOf(entry, "activeSessions"),
            numberOf(entry, "totalSessions"),
            figureOf(entry, "bytesFromConnectors"),
            figureOf(entry, "rateFromConnectors"),
            figureOf(entry, "bytesFromRemote"),
            figureOf(entry, "rateFromRemote"),
        });
    }
    if (rows.empty())
        return text + "No operations.\n";
    return text +
           renderTable({"#", "Status", "Protocol", "Local", "Threads", "Sessions", "Since start",
                        "From client", "Client rate", "From server", "Server rate"},
                       rows) +
           setupFailures;
}

std::string timeOf(const QJsonObject& entry, const char* name) {
    const QJsonValue value = entry.value(key(name));
    if (!value.isDouble())
        return "";
    const double milliseconds = value.toDouble();
    const std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
    std::tm local{};
    if (!localtime_r(&seconds, &local))
        return "";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string sessionsText(const QJsonObject& answer) {
    std::vector<std::vector<std::string>> rows;
    for (const QJsonValue& value : answer.value(key("sessions")).toArray()) {
        const QJsonObject entry = value.toObject();
        rows.push_back({
            numberOf(entry, "number"),
            protocolOf(entry),
            textOf(entry, "connector"),
            textOf(entry, "remote"),
            timeOf(entry, "startedMs"),
            numberOf(entry, "bytesFromConnector"),
            numberOf(entry, "bytesFromRemote"),
            timeOf(entry, "lastByteMs"),
        });
    }
    if (rows.empty())
        return "No live sessions.\n";
    return renderTable({"#", "Protocol", "Connector", "Remote", "Started", "From connector",
                        "From remote", "Last byte"},
                       rows);
}

std::string exportText(const QJsonObject& answer) {
    QJsonObject document{{key("operations"), answer.value(key("operations"))}};
    for (const char* beside : {"logging", "miscellaneous"})
        if (answer.contains(key(beside)))
            document.insert(key(beside), answer.value(key(beside)));
    return QJsonDocument(document).toJson(QJsonDocument::Indented).toStdString();
}

std::string importText(const QJsonObject& answer) {
    if (answer.contains(key("checked"))) {
        const std::string checked = numberOf(answer, "checked");
        return "Checked " + checked + (checked == "1" ? " operation" : " operations") +
               "; nothing was added.\n";
    }
    const QJsonArray numbers = answer.value(key("numbers")).toArray();
    if (numbers.isEmpty())
        return "Added no operations.\n";
    if (numbers.size() == 1)
        return "Added operation 1.\n";
    return "Added " + std::to_string(numbers.size()) + " operations (1 to " +
           std::to_string(numbers.size()) + ").\n";
}

// One line per step: keep, edit or remove a row; add an entry of the file.
std::string planText(const QJsonObject& answer) {
    std::string text;
    for (const QJsonValue& value : answer.value(key("plan")).toArray()) {
        const QJsonObject step = value.toObject();
        const std::string action = textOf(step, "action");
        std::string line = action + std::string(action.size() < 7 ? 7 - action.size() : 1, ' ');
        if (step.contains(key("settings")))
            line += "the " + textOf(step, "settings") + " settings";
        if (step.contains(key("number")))
            line += "operation " + numberOf(step, "number");
        if (step.contains(key("index")))
            line += std::string(step.contains(key("number")) ? " (" : "") + "entry " +
                    numberOf(step, "index") + (step.contains(key("number")) ? ")" : "");
        if (step.value(key("closesSessions")).toBool())
            line += ", closing its live sessions";
        if (step.value(key("inPlace")).toBool())
            line += ", in place";
        text += line + "\n";
    }
    if (text.empty())
        text = "Nothing to do.\n";
    if (!answer.contains(key("numbers")))
        return text + "Dry run: nothing was changed.\n";
    return text + "Applied.\n";
}

std::string loggingText(const QJsonObject& answer) {
    const QJsonObject logging = answer.value(key("logging")).toObject();
    const auto row = [](const char* name, const std::string& value) {
        return std::string(name) + std::string(14 - std::string(name).size(), ' ') + value + "\n";
    };
    return row("Logging:", logging.value(key("enabled")).toBool() ? "on" : "off") +
           row("File:", textOf(logging, "logFilePath")) +
           row("Entry format:", textOf(logging, "entryFormat")) +
           row("Date format:", textOf(logging, "dateTimeFormat")) +
           row("Interval:", numberOf(logging, "flushIntervalSeconds") + " s") +
           row("Blocked:", logging.value(key("skipBlocked")).toBool() ? "not logged" : "logged");
}

} // namespace

std::string oneLine(const std::string& message) {
    std::string line;
    for (size_t i = 0; i < message.size(); ++i) {
        const char c = message[i];
        if (c == '\r' || c == '\n') {
            if (!line.empty() && line.back() != ' ')
                line += ' ';
            continue;
        }
        line += c;
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

std::string renderTable(const std::vector<std::string>& headings,
                        const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths;
    for (const std::string& heading : headings)
        widths.push_back(heading.size());
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    std::string text;
    const auto line = [&](const std::vector<std::string>& cells) {
        std::string out;
        for (size_t i = 0; i < cells.size() && i < widths.size(); ++i) {
            out += cells[i];
            if (i + 1 < cells.size())
                out += std::string(widths[i] - cells[i].size() + 2, ' ');
        }
        text += out + "\n";
    };
    line(headings);
    for (const auto& row : rows)
        line(row);
    return text;
}

std::string renderAnswer(CtlCommand command, const QJsonObject& answer) {
    const std::string number = numberOf(answer, "number");
    switch (command) {
    case CtlCommand::List:
        return listText(answer);
    case CtlCommand::Add:
        return "Added operation " + number + ".\n";
    case CtlCommand::Edit:
        return "Changed operation " + number + ".\n";
    case CtlCommand::Remove:
        return "Removed operation " + number + ".\n";
    case CtlCommand::Start:
    case CtlCommand::Stop:
        return "Operation " + number + ": " + statusOf(answer) + "\n";
    case CtlCommand::Status:
        return statusText(answer);
    case CtlCommand::Sessions:
        return sessionsText(answer);
    case CtlCommand::Disconnect:
        return "Disconnected.\n";
    case CtlCommand::Metrics: {
        const std::optional<control::ProgramFigures> figures =
            control::figuresFromStatusAnswer(answer);
        return figures ? control::formatMetrics(*figures) : std::string();
    }
    case CtlCommand::Export:
        return exportText(answer);
    case CtlCommand::Import:
    case CtlCommand::ImportRinetd:
        return importText(answer);
    case CtlCommand::Apply:
        return planText(answer);
    case CtlCommand::Logging:
        return loggingText(answer);
    case CtlCommand::Help:
    case CtlCommand::Version:
    case CtlCommand::ServiceUnit:
        break;
    }
    return {};
}

} // namespace zavrin::ctl
