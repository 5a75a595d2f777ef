#include "control/operation_requests.h"

#include "control/control_texts.h"
#include "control/json_text.h"
#include "control/metrics_format.h"
#include "control/offline_settings.h"
#include "control/operation_json.h"
#include "control/start_failure.h"
#include "core/command_texts.h"
#include "core/operation_rates.h"
#include "core/rate_format.h"
#include "engine/engine_counters.h"
#include "platform/socket_address.h"
#include "storage/app_settings.h"
#include "storage/settings_file.h"

#include <algorithm>

#include <QJsonArray>

namespace zavrin::control {

namespace {

using json::key;
using json::text;

QJsonObject failure(const std::string& error) {
    return errorAnswer(error, 1);
}

std::string operationName(int number) {
    return "operation " + std::to_string(number);
}

QString statusLabel(RowStatus status, UiLanguage language) {
    return QString::fromUtf8(textOf(statusWord(status), language));
}

QJsonObject noProgram() {
    return errorAnswer("no program is running", 3);
}

// The requests only a running program can answer.
bool needsProgram(Command command) {
    switch (command) {
    case Command::Start:
    case Command::Stop:
    case Command::Status:
    case Command::Sessions:
    case Command::Disconnect:
        return true;
    default:
        return false;
    }
}

} // namespace

const TextPair& statusWord(RowStatus status) {
    switch (status) {
    case RowStatus::Stopped:
        break;
    case RowStatus::Started:
        return statusText::started;
    case RowStatus::Stopping:
        return statusText::stopping;
    case RowStatus::ErrorStopping:
        return statusText::errorStopping;
    case RowStatus::ErrorStarting:
        return statusText::errorStarting;
    }
    return statusText::stopped;
}

const char* rowStateName(RowStatus status) {
    switch (status) {
    case RowStatus::Stopped:
        return "stopped";
    case RowStatus::Started:
        return "started";
    case RowStatus::Stopping:
        return "stopping";
    case RowStatus::ErrorStopping:
        return "errorStopping";
    case RowStatus::ErrorStarting:
        return "errorStarting";
    }
    return "";
}

QJsonObject withUnsavedNotice(QJsonObject answer) {
    const QString notice =
        QStringLiteral("the change is made, but the settings file could not be written");
    const QString before = answer.value(key("notice")).toString();
    answer.insert(key("notice"),
                  before.isEmpty() ? notice : before + QStringLiteral("; ") + notice);
    answer.insert(key("saved"), false);
    return answer;
}

OperationRequests::SaveChange saveToSettingsFile(Operations& core, const AppSettings& settings,
                                                 const std::string& path) {
    return [&core, &settings, &path](QJsonObject answer) {
        if (saveSettings(settings, core.savedRows(), path))
            return answer;
        return withUnsavedNotice(std::move(answer));
    };
}

OperationRequests::OperationRequests(Operations& operations, const AppSettings& settings,
                                     std::optional<Running> running, SaveChange save,
                                     HostResolver resolver)
    : m_core(operations), m_settings(settings), m_running(running), m_save(std::move(save)),
      m_resolver(std::move(resolver)) {
    connect(&m_core, &Operations::workerFinished, this,
            [this](uint64_t worker) { workerFinished(worker); });
}

void OperationRequests::handle(const Request& request, const Reply& reply) {
    if (!m_running && needsProgram(request.command)) {
        reply(noProgram());
        return;
    }
    std::optional<QJsonObject> answer;
    switch (request.command) {
    case Command::List:
        answer = list();
        break;
    case Command::Export:
        answer = exportAll();
        break;
    case Command::Add:
        answer = add(request);
        break;
    case Command::Edit:
        answer = edit(request, reply);
        break;
    case Command::Remove:
        answer = remove(request, reply);
        break;
    case Command::Start:
        answer = start(request);
        break;
    case Command::Stop:
        answer = stop(request, reply);
        break;
    case Command::Import:
        answer = importAll(request);
        break;
    case Command::Status:
        answer = status();
        break;
    case Command::Sessions:
        answer = sessions(request);
        break;
    case Command::Disconnect:
        answer = disconnect(request);
        break;
    }
    if (answer)
        reply(*answer);
}

ControlServer::Handler OperationRequests::handler() {
    return [this](const Request& request, const ControlServer::Reply& reply) {
        handle(request, reply);
    };
}

// --- Numbers, rows and refusals ---------------------------------------------------------------

ForwardingOperation* OperationRequests::recordOf(int number) const {
    return m_core.recordAt(number - 1);
}

QJsonObject OperationRequests::noOperation(int number) const {
    return noOperationRefusal(number, static_cast<size_t>(m_core.count()));
}

QJsonObject OperationRequests::refusal(OperationCommand command, Refusal refusal,
                                       int number) const {
    switch (refusal) {
    case Refusal::None:
        break;
    case Refusal::NoItemSelected:
        return noOperation(number);
    case Refusal::NotWhileStopping:
        if (const std::optional<RefusalMessage> message = refusalMessage(command, refusal)) {
            QJsonObject answer = failure(textOf(message->text, m_settings.language));
            answer.insert(key("title"),
                          QString::fromUtf8(textOf(message->title, m_settings.language)));
            return answer;
        }
        return failure(operationName(number) + " is stopping already");
    case Refusal::NotRunning:
        return failure(operationName(number) + " is not running");
    case Refusal::NoWorker:
        return failure("no worker thread could be started; " + operationName(number) +
                       " is left as it was");
    }
    return failure("the command did nothing");
}

QJsonObject OperationRequests::rowAnswer(QJsonObject answer, int row) const {
    const RowStatus status = m_core.status(row);
    answer.insert(key("number"), row + 1);
    if (!m_running)
        return answer;
    answer.insert(key("status"), statusLabel(status, m_settings.language));
    answer.insert(key("state"), QLatin1StringView(rowStateName(status)));
    addStartFailureReason(answer, *m_core.recordAt(row), status == RowStatus::ErrorStarting);
    return answer;
}

QJsonObject OperationRequests::saved(QJsonObject answer) {
    if (m_savesStopped)
        return withUnsavedNotice(std::move(answer));
    return m_save ? m_save(std::move(answer)) : answer;
}

// --- What the list shows ----------------------------------------------------------------------

QJsonObject OperationRequests::list() const {
    QJsonArray operations;
    for (int row = 0; row < m_core.count(); ++row) {
        const RowStatus status = m_core.status(row);
        QJsonObject entry = listEntry(*m_core.recordAt(row), row + 1,
                                      textOf(statusWord(status), m_settings.language),
                                      rowStateName(status), m_settings.language);
        addStartFailureReason(entry, *m_core.recordAt(row), status == RowStatus::ErrorStarting);
        operations.append(entry);
    }
    QJsonObject answer = okAnswer();
    answer.insert(key("operations"), operations);
    return answer;
}

QJsonObject OperationRequests::exportAll() const {
    QJsonArray operations;
    for (int row = 0; row < m_core.count(); ++row)
        operations.append(operationToJson(*m_core.recordAt(row)));
    QJsonObject answer = okAnswer();
    answer.insert(key("operations"), operations);
    return answer;
}

QJsonObject OperationRequests::status() const {
    const bool bits = m_settings.showBitsPerSecond;
    const auto rateText = [bits](double bytesPerSecond) {
        return text(bits ? formatRate(bytesPerSecond * 8, 'b') : formatRate(bytesPerSecond, 'B'));
    };
    QJsonArray operations;
    for (int row = 0; row < m_core.count(); ++row) {
        const ForwardingOperation& record = *m_core.recordAt(row);
        const RowStatus status = m_core.status(row);
        const double fromConnectors = record.bytesFromConnectors.load();
        const double fromRemote = record.bytesFromRemote.load();
        const OperationRates::Rates rates = m_running->rates->of(&record);
        QJsonObject refusals;
        const RefusalCounts counts = record.refusals.snapshot();
        for (SessionEvent event : refusalEvents)
            refusals.insert(key(refusalKey(event)), static_cast<double>(counts.of(event)));
        QJsonObject entry{
            {key("number"), row + 1},
            {key("protocol"), static_cast<qint64>(record.protocol)},
            {key("localAddress"), text(dottedQuad(record.localAddress))},
            {key("localPort"), record.localPort},
            {key("running"), record.running.load()},
            {key("status"), statusLabel(status, m_settings.language)},
            {key("state"), QLatin1StringView(rowStateName(status))},
            {key("threads"), record.threadCount.load()},
            {key("activeSessions"), record.activeSessions.load()},
            {key("totalSessions"), record.totalSessions.load()},
            {key("bytesFromConnectors"), fromConnectors},
            {key("bytesFromConnectorsText"), text(formatByteTotal(fromConnectors))},
            {key("bytesFromRemote"), fromRemote},
            {key("bytesFromRemoteText"), text(formatByteTotal(fromRemote))},
            {key("rateFromConnectors"), rates.fromConnectors},
            {key("rateFromConnectorsText"), rateText(rates.fromConnectors)},
            {key("rateFromRemote"), rates.fromRemote},
            {key("rateFromRemoteText"), rateText(rates.fromRemote)},
            {key("refusals"), refusals},
        };
        addStartFailureReason(entry, record, status == RowStatus::ErrorStarting);
        operations.append(entry);
    }
    QJsonObject answer = okAnswer();
    answer.insert(key("threads"), m_running->counters->threadCount.load());
    answer.insert(key("sessions"), m_running->counters->sessionCount.load());
    answer.insert(key("operations"), operations);
    return answer;
}

QJsonObject OperationRequests::sessions(const Request& request) const {
    if (request.number > 0 && !recordOf(request.number))
        return noOperation(request.number);
    QJsonArray sessions;
    for (int row = 0; row < m_core.count(); ++row) {
        if (request.number > 0 && row + 1 != request.number)
            continue;
        for (const LiveSession& session : m_core.recordAt(row)->liveSessions())
            sessions.append(QJsonObject{
                {key("number"), row + 1},
                {key("protocol"), static_cast<qint64>(session.protocol)},
                {key("connector"),
                 text(endpointText(session.connector.address, session.connector.port))},
                {key("remote"), text(endpointText(session.remote.address, session.remote.port))},
                {key("startedMs"), static_cast<double>(session.startedWallMs)},
                {key("lastByteMs"), static_cast<double>(session.lastByteWallMs)},
                {key("bytesFromConnector"), static_cast<double>(session.bytesFromConnector)},
                {key("bytesFromRemote"), static_cast<double>(session.bytesFromRemote)},
            });
    }
    QJsonObject answer = okAnswer();
    answer.insert(key("sessions"), sessions);
    return answer;
}

// --- Changes ----------------------------------------------------------------------------------

QJsonObject OperationRequests::add(const Request& request) {
    OperationValues values;
    applyPatch(request.operation, values);
    const OperationCheck check = checkOperationValues(values, m_settings.language, m_resolver);
    if (!check.passed())
        return checkRefusal(check);
    auto record = std::make_unique<ForwardingOperation>(configOf(values, check));
    const int row = m_core.addOperation(std::move(record));
    if (row < 0)
        return failure("the list took no new row; nothing was added");
    QJsonObject answer = okAnswer();
    answer.insert(key("number"), row + 1);
    return saved(answer);
}

QJsonObject OperationRequests::importAll(const Request& request) {
    std::vector<std::unique_ptr<ForwardingOperation>> records;
    for (size_t i = 0; i < request.operations.size(); ++i) {
        OperationValues values;
        applyPatch(request.operations[i], values);
        const OperationCheck check = checkOperationValues(values, m_settings.language, m_resolver);
        if (!check.passed()) {
            QJsonObject answer = checkRefusal(check);
            answer.insert(key("index"), static_cast<qint64>(i + 1));
            return answer;
        }
        records.push_back(std::make_unique<ForwardingOperation>(configOf(values, check)));
    }
    // The first of the file ends at the top, as if each had been added from the last up.
    QJsonArray numbers;
    for (size_t i = records.size(); i > 0; --i) {
        if (m_core.addOperation(std::move(records[i - 1])) < 0)
            return saved(failure("the list took no new row; " + std::to_string(records.size() - i) +
                                 " of " + std::to_string(records.size()) + " were added"));
        numbers.prepend(static_cast<qint64>(i));
    }
    QJsonObject answer = okAnswer();
    answer.insert(key("numbers"), numbers);
    return records.empty() ? answer : saved(answer);
}

QJsonObject OperationRequests::start(const Request& request) {
    ForwardingOperation* record = recordOf(request.number);
    if (!record)
        return noOperation(request.number);
    const CommandResult result = m_core.startOperation(record);
    if (!result.acted())
        return refusal(OperationCommand::Start, result.refusal, request.number);
    const int row = m_core.rowOf(record);
    if (result.status != RowStatus::Started) {
        const std::string reason = startFailureReason(*record);
        return rowAnswer(failure(operationName(request.number) + ": " +
                                 textOf(statusWord(result.status), m_settings.language) +
                                 (reason.empty() ? "" : " (" + reason + ")")),
                         row);
    }
    return saved(rowAnswer(okAnswer(), row));
}

std::optional<QJsonObject> OperationRequests::edit(const Request& request, const Reply& reply) {
    ForwardingOperation* record = recordOf(request.number);
    if (!record)
        return noOperation(request.number);
    OperationValues values = valuesOf(*record);
    applyPatch(request.operation, values);
    const OperationCheck check = checkOperationValues(values, m_settings.language, m_resolver);
    if (!check.passed())
        return checkRefusal(check);
    // The question the dialog asks, which only the request can answer.
    if (record->activeSessions.load() > 0 && !request.closeSessions) {
        QJsonObject answer =
            errorAnswer(std::string(textOf(checkText::liveSessions, m_settings.language)) + " " +
                            textOf(checkText::liveSessionsYes, m_settings.language),
                        2);
        answer.insert(key("title"),
                      QString::fromUtf8(textOf(checkText::liveSessionsTitle, m_settings.language)));
        return answer;
    }
    const CommandResult result = m_core.editOperation(record, configOf(values, check));
    if (!result.acted())
        return refusal(OperationCommand::Edit, result.refusal, request.number);
    return finishOrWait(result, Command::Edit, request.number, record, reply);
}

std::optional<QJsonObject> OperationRequests::remove(const Request& request, const Reply& reply) {
    ForwardingOperation* record = recordOf(request.number);
    if (!record)
        return noOperation(request.number);
    const CommandResult result = m_core.deleteOperation(record);
    if (!result.acted())
        return refusal(OperationCommand::Delete, result.refusal, request.number);
    return finishOrWait(result, Command::Remove, request.number, record, reply);
}

std::optional<QJsonObject> OperationRequests::stop(const Request& request, const Reply& reply) {
    ForwardingOperation* record = recordOf(request.number);
    if (!record)
        return noOperation(request.number);
    const CommandResult result = m_core.stopOperation(record);
    if (result.refusal == Refusal::NotRunning) {
        // Stopped already: what the request asks for holds.
        QJsonObject answer = rowAnswer(okAnswer(), m_core.rowOf(record));
        answer.insert(key("notice"), text(operationName(request.number) + " was not running"));
        return answer;
    }
    if (!result.acted())
        return refusal(OperationCommand::Stop, result.refusal, request.number);
    return finishOrWait(result, Command::Stop, request.number, record, reply);
}

QJsonObject OperationRequests::disconnect(const Request& request) {
    ForwardingOperation* record = recordOf(request.number);
    if (!record)
        return noOperation(request.number);
    if (!record->disconnect(SocketAddress{request.connectorAddress, request.connectorPort}))
        return errorAnswer(operationName(request.number) +
                               " has no live session of the connector " +
                               endpointText(request.connectorAddress, request.connectorPort),
                           2);
    return okAnswer();
}

// --- Answers that wait for a worker -----------------------------------------------------------

// A store that runs nothing finishes at once; a worker's answer waits for its last report.
std::optional<QJsonObject> OperationRequests::finishOrWait(const CommandResult& result,
                                                           Command command, int number,
                                                           const ForwardingOperation* record,
                                                           const Reply& reply) {
    Pending pending{result.worker, command, number, record, reply};
    if (result.worker == 0)
        return finishedAnswer(pending);
    m_pending.push_back(std::move(pending));
    return std::nullopt;
}

void OperationRequests::workerFinished(uint64_t worker) {
    const auto it =
        std::find_if(m_pending.begin(), m_pending.end(),
                     [worker](const Pending& pending) { return pending.worker == worker; });
    if (it == m_pending.end())
        return;
    const Pending pending = std::move(*it);
    m_pending.erase(it);
    pending.reply(finishedAnswer(pending));
}

// The record is compared with the rows only: after a delete it no longer exists.
QJsonObject OperationRequests::finishedAnswer(const Pending& pending) {
    const int row = m_core.rowOf(pending.record);
    const std::string name = operationName(pending.number);
    if (pending.command == Command::Remove) {
        if (row >= 0)
            return rowAnswer(failure(name + " did not stop; it stays in the list"), row);
        QJsonObject answer = okAnswer();
        answer.insert(key("number"), pending.number);
        return saved(answer);
    }
    if (row < 0)
        return failure(name + " is no longer in the list");
    const RowStatus status = m_core.status(row);
    if (status == RowStatus::ErrorStopping)
        return rowAnswer(failure(name + (pending.command == Command::Edit
                                             ? " did not stop; the new values were not applied"
                                             : " did not stop")),
                         row);
    QJsonObject answer = rowAnswer(okAnswer(), row);
    if (status == RowStatus::ErrorStarting)
        answer.insert(key("notice"), text(name + " keeps the new values but did not start again: " +
                                          statusLabel(status, m_settings.language).toStdString()));
    return saved(answer);
}

} // namespace zavrin::control
