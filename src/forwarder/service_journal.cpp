#include "forwarder/service_journal.h"

#include "control/start_failure.h"
#include "core/operations.h"
#include "logging/event_log.h"
#include "logging/logging_settings.h"
#include "platform/journal_stream.h"
#include "platform/socket_address.h"

namespace zavrin {

namespace {

std::string operationText(const ForwardingOperation& operation) {
    std::string text = operation.protocol == protocolUdp ? "UDP " : "TCP ";
    text += dottedQuad(operation.localAddress) + ":" + std::to_string(operation.localPort) + " -> ";
    text += operation.bounce ? std::string("connector") : operation.remoteHost;
    return text + ":" + std::to_string(operation.remotePort);
}

// Everything an edit may change, for telling a change from none.
std::string configurationText(const ForwardingOperation& operation) {
    std::string text =
        operationText(operation) + " " + operation.localInterfaceText + " " +
        std::to_string(operation.maxSessions) + " " + std::to_string(operation.udpTimeoutMs) + " " +
        (operation.forwardIcmp ? "icmp " : "") + (operation.applyFilters ? "filters " : "");
    for (const std::optional<FilterList>* list : {&operation.allowList, &operation.blockList}) {
        text += "|";
        if (*list)
            for (const IpRange& range : (*list)->ranges)
                text += std::to_string(range.from) + "-" + std::to_string(range.to) + ",";
    }
    return text;
}

} // namespace

ServiceJournal::ServiceJournal(Operations& operations, const LoggingSettings& logging,
                               const EventLog& log, std::FILE* out)
    : m_operations(operations), m_logging(logging), m_log(log), m_out(out) {
    connect(&operations, &Operations::rowInserted, this, [this](int row) {
        const ForwardingOperation* record = m_operations.recordAt(row);
        if (!record)
            return;
        m_configuration[record->id] = configurationText(*record);
        if (m_loaded)
            say(false, "operation " + operationText(*record) + " added");
        rowStatus(row);
    });
    connect(&operations, &Operations::statusChanged, this, &ServiceJournal::rowStatus);
    connect(&operations, &Operations::configurationChanged, this, &ServiceJournal::rowChanged);
    connect(&operations, &Operations::aboutToDestroy, this,
            [this](const ForwardingOperation* record) {
                say(false, "operation " + operationText(*record) + " removed");
                m_said.erase(record->id);
                m_configuration.erase(record->id);
            });
}

void ServiceJournal::say(bool failure, const std::string& text) {
    const std::string prefix =
        journalPrefix(failure ? JournalPriority::Failure : JournalPriority::Notice);
    std::fprintf(m_out, "%szavrin: %s\n", prefix.c_str(), text.c_str());
    std::fflush(m_out);
}

void ServiceJournal::rowStatus(int row) {
    const ForwardingOperation* record = m_operations.recordAt(row);
    if (!record)
        return;
    const RowStatus status = m_operations.status(row);
    // Stopping is the way between two states, not one of its own.
    if (status == RowStatus::Stopping)
        return;
    const auto known = m_said.find(record->id);
    const RowStatus before = known == m_said.end() ? RowStatus::Stopped : known->second;
    if (before == status)
        return;
    m_said[record->id] = status;
    const std::string name = "operation " + operationText(*record);
    switch (status) {
    case RowStatus::Started:
        say(false, name + " started");
        break;
    case RowStatus::ErrorStarting: {
        const std::string reason = control::startFailureReason(*record);
        say(true, name + " failed to start" + (reason.empty() ? "" : " (" + reason + ")") +
                      (m_operations.wanted(row)
                           ? "; it is tried again every " +
                                 std::to_string(Operations::retryPeriodMs / 1000) + " s"
                           : ""));
        break;
    }
    case RowStatus::Stopped:
        // A row whose start failed did not run: its stop is no change of what runs.
        if (before == RowStatus::Started || before == RowStatus::ErrorStopping)
            say(false, name + " stopped");
        break;
    case RowStatus::ErrorStopping:
        say(true, name + " failed to stop");
        break;
    case RowStatus::Stopping:
        break;
    }
}

void ServiceJournal::rowChanged(int row) {
    const ForwardingOperation* record = m_operations.recordAt(row);
    if (!record)
        return;
    std::string& said = m_configuration[record->id];
    const std::string now = configurationText(*record);
    if (said == now)
        return;
    const std::string was = said.substr(0, said.find(' ', said.find(" -> ") + 4));
    said = now;
    const std::string name = operationText(*record);
    say(false, was == name ? "operation " + name + " changed (its limits, timeout or filters)"
                           : "operation " + was + " changed to " + name);
}

void ServiceJournal::loggingChanged() {
    if (m_logging.enabled.load())
        say(false, "logging on, to " + copyLogFilePath(m_logging));
    else
        say(false, "logging off");
}

void ServiceJournal::settingsChanged() {
    say(false, "the miscellaneous settings were changed");
}

void ServiceJournal::logWritten() {
    const std::string error = m_log.writeError();
    if (error == m_logError)
        return;
    const std::string path = copyLogFilePath(m_logging);
    if (error.empty())
        say(false, "the log file " + path + " is written again");
    else
        say(true, "the log file " + path + " cannot be written (" + error + "); " +
                      std::to_string(m_log.queuedLineCount()) + " lines wait");
    m_logError = error;
}

void ServiceJournal::programEnds() {
    for (int row = 0; row < m_operations.count(); ++row)
        if (const ForwardingOperation* record = m_operations.recordAt(row);
            record && record->running.load())
            say(false, "operation " + operationText(*record) + " stopped (the program ends)");
}

} // namespace zavrin
