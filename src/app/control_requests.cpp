#include "app/control_requests.h"

#include "app/operation_list_model.h"
#include "app/operation_rates.h"
#include "app/rate_format.h"
#include "control/control_texts.h"
#include "control/metrics_format.h"
#include "control/offline_settings.h"
#include "control/operation_json.h"
#include "control/start_failure.h"
#include "engine/engine_counters.h"
#include "platform/socket_address.h"
#include "storage/app_settings.h"

#include <algorithm>

#include <QJsonArray>

namespace zavrin {

namespace {

using control::Command;
using control::ControlServer;

QLatin1StringView key(const char* name) {
    return QLatin1StringView(name);
}

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

QJsonObject failure(const std::string& error) {
    return control::errorAnswer(error, 1);
}

std::string operationName(int number) {
    return "operation " + std::to_string(number);
}

} // namespace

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

ControlRequests::ControlRequests(OperationListModel& list, OperationCommands& commands,
                                 AppSettings& settings, const EngineCounters& counters,
                                 const OperationRates& rates, SaveSettings save,
                                 control::HostResolver resolver)
    : m_list(list), m_commands(commands), m_settings(settings), m_counters(counters),
      m_rates(rates), m_save(std::move(save)), m_resolver(std::move(resolver)) {
    connect(&m_commands, &OperationCommands::workerFinished, this,
            [this](uint64_t worker) { workerFinished(worker); });
}

void ControlRequests::handle(const control::Request& request, const ControlServer::Reply& reply) {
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

// --- Numbers, rows and refusals ---------------------------------------------------------------

ForwardingOperation* ControlRequests::recordOf(int number) const {
    return m_list.recordAt(number - 1);
}

QJsonObject ControlRequests::noOperation(int number) const {
    return control::noOperationRefusal(number, static_cast<size_t>(m_list.rowCount()));
}

QJsonObject ControlRequests::refusal(OperationCommand command, Refusal refusal, int number) const {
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

QJsonObject ControlRequests::rowAnswer(QJsonObject answer, int row) const {
    const RowStatus status = m_list.status(row);
    answer.insert(key("number"), row + 1);
    answer.insert(key("status"), rowStatusText(status, m_settings.language));
    answer.insert(key("state"), QLatin1StringView(rowStateName(status)));
    control::addStartFailureReason(answer, *m_list.recordAt(row),
                                   status == RowStatus::ErrorStarting);
    return answer;
}

QJsonObject ControlRequests::saved(QJsonObject answer) {
    if (!m_save || m_save())
        return answer;
    const QString notice =
        QStringLiteral("the change is made, but the settings file could not be written");
    const QString before = answer.value(key("notice")).toString();
    answer.insert(key("notice"),
                  before.isEmpty() ? notice : before + QStringLiteral("; ") + notice);
    answer.insert(key("saved"), false);
    return answer;
}

// --- What the list shows ----------------------------------------------------------------------

QJsonObject ControlRequests::list() const {
    QJsonArray operations;
    for (int row = 0; row < m_list.rowCount(); ++row) {
        const RowStatus status = m_list.status(row);
        const QByteArray word = rowStatusText(status, m_settings.language).toUtf8();
        QJsonObject entry = control::listEntry(*m_list.recordAt(row), row + 1, word.constData(),
                                               rowStateName(status), m_settings.language);
        control::addStartFailureReason(entry, *m_list.recordAt(row),
                                       status == RowStatus::ErrorStarting);
        operations.append(entry);
    }
    QJsonObject answer = control::okAnswer();
    answer.insert(key("operations"), operations);
    return answer;
}

QJsonObject ControlRequests::exportAll() const {
    QJsonArray operations;
    for (int row = 0; row < m_list.rowCount(); ++row)
        operations.append(control::operationToJson(*m_list.recordAt(row)));
    QJsonObject answer = control::okAnswer();
    answer.insert(key("operations"), operations);
    return answer;
}

QJsonObject ControlRequests::status() const {
    const bool bits = m_settings.showBitsPerSecond;
    const auto rateText = [bits](double bytesPerSecond) {
        return text(bits ? formatRate(bytesPerSecond * 8, 'b') : formatRate(bytesPerSecond, 'B'));
    };
    QJsonArray operations;
    for (int row = 0; row < m_list.rowCount(); ++row) {
        const ForwardingOperation& record = *m_list.recordAt(row);
        const RowStatus status = m_list.status(row);
        const double fromConnectors = record.bytesFromConnectors.load();
        const double fromRemote = record.bytesFromRemote.load();
        const OperationRates::Rates rates = m_rates.of(&record);
        QJsonObject refusals;
        const RefusalCounts counts = record.refusals.snapshot();
        for (SessionEvent event : refusalEvents)
            refusals.insert(key(control::refusalKey(event)), static_cast<double>(counts.of(event)));
        QJsonObject entry{
            {key("number"), row + 1},
            {key("protocol"), static_cast<qint64>(record.protocol)},
            {key("localAddress"), text(dottedQuad(record.localAddress))},
            {key("localPort"), record.localPort},
            {key("running"), record.running.load()},
            {key("status"), rowStatusText(status, m_settings.language)},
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
        control::addStartFailureReason(entry, record, status == RowStatus::ErrorStarting);
        operations.append(entry);
    }
    QJsonObject answer = control::okAnswer();
    answer.insert(key("threads"), m_counters.threadCount.load());
    answer.insert(key("sessions"), m_counters.sessionCount.load());
    answer.insert(key("operations"), operations);
    return answer;
}

QJsonObject ControlRequests::sessions(const control::Request& request) const {
    if (request.number > 0 && !recordOf(request.number))
        return noOperation(request.number);
    QJsonArray sessions;
    for (int row = 0; row < m_list.rowCount(); ++row) {
        if (request.number > 0 && row + 1 != request.number)
            continue;
        for (const LiveSession& session : m_list.recordAt(row)->liveSessions())
            sessions.append(QJsonObject{
                {key("number"), row + 1},
                {key("protocol"), static_cast<qint64>(session.protocol)},
                {key("connector"),
                 text(control::endpointText(session.connector.address, session.connector.port))},
                {key("remote"),
                 text(control::endpointText(session.remote.address, session.remote.port))},
                {key("startedMs"), static_cast<double>(session.startedWallMs)},
                {key("lastByteMs"), static_cast<double>(session.lastByteWallMs)},
                {key("bytesFromConnector"), static_cast<double>(session.bytesFromConnector)},
                {key("bytesFromRemote"), static_cast<double>(session.bytesFromRemote)},
            });
    }
    QJsonObject answer = control::okAnswer();
    answer.insert(key("sessions"), sessions);
    return answer;
}

// --- Changes ----------------------------------------------------------------------------------

QJsonObject ControlRequests::add(const control::Request& request) {
    control::OperationValues values;
    control::applyPatch(request.operation, values);
    const control::OperationCheck check =
        control::checkOperationValues(values, m_settings.language, m_resolver);
    if (!check.passed())
        return control::checkRefusal(check);
    auto record = std::make_unique<ForwardingOperation>();
    control::applyOperationValues(values, check, *record);
    const int row = m_commands.addOperation(std::move(record));
    if (row < 0)
        return failure("the list took no new row; nothing was added");
    QJsonObject answer = control::okAnswer();
    answer.insert(key("number"), row + 1);
    return saved(answer);
}

QJsonObject ControlRequests::importAll(const control::Request& request) {
    std::vector<std::unique_ptr<ForwardingOperation>> records;
    for (size_t i = 0; i < request.operations.size(); ++i) {
        control::OperationValues values;
        control::applyPatch(request.operations[i], values);
        const control::OperationCheck check =
            control::checkOperationValues(values, m_settings.language, m_resolver);
        if (!check.passed()) {
            QJsonObject answer = control::checkRefusal(check);
            answer.insert(key("index"), static_cast<qint64>(i + 1));
            return answer;
        }
        records.push_back(std::make_unique<ForwardingOperation>());
        control::applyOperationValues(values, check, *records.back());
    }
    // The first of the file ends at the top, as if each had been added from the last up.
    QJsonArray numbers;
    for (size_t i = records.size(); i > 0; --i) {
        if (m_commands.addOperation(std::move(records[i - 1])) < 0)
            return saved(failure("the list took no new row; " + std::to_string(records.size() - i) +
                                 " of " + std::to_string(records.size()) + " were added"));
        numbers.prepend(static_cast<qint64>(i));
    }
    QJsonObject answer = control::okAnswer();
    answer.insert(key("numbers"), numbers);
    return records.empty() ? answer : saved(answer);
}

QJsonObject ControlRequests::start(const control::Request& request) {
    ForwardingOperation* record = recordOf(request.number);
    if (!record)
        return noOperation(request.number);
    const CommandResult result = m_commands.startOperation(record);
    if (!result.acted())
        return refusal(OperationCommand::Start, result.refusal, request.number);
    const int row = m_list.rowOf(record);
    if (result.status != RowStatus::Started) {
        const std::string reason = control::startFailureReason(*record);
        return rowAnswer(failure(operationName(request.number) + ": " +
                                 rowStatusText(result.status, m_settings.language).toStdString() +
                                 (reason.empty() ? "" : " (" + reason + ")")),
                         row);
    }
    return saved(rowAnswer(control::okAnswer(), row));
}

std::optional<QJsonObject> ControlRequests::edit(const control::Request& request,
                                                 const ControlServer::Reply& reply) {
    ForwardingOperation* record = recordOf(request.number);
    if (!record)
        return noOperation(request.number);
    control::OperationValues values = control::valuesOf(*record);
    control::applyPatch(request.operation, values);
    const control::OperationCheck check =
        control::checkOperationValues(values, m_settings.language, m_resolver);
    if (!check.passed())
        return control::checkRefusal(check);
    // The question the dialog asks, which only the request can answer.
    if (record->activeSessions.load() > 0 && !request.closeSessions) {
        QJsonObject answer = control::errorAnswer(
            std::string(textOf(control::checkText::liveSessions, m_settings.language)) + " " +
                textOf(control::checkText::liveSessionsYes, m_settings.language),
            2);
        answer.insert(key("title"), QString::fromUtf8(textOf(control::checkText::liveSessionsTitle,
                                                             m_settings.language)));
        return answer;
    }
    auto changed = std::make_unique<ForwardingOperation>();
    control::applyOperationValues(values, check, *changed);
    const CommandResult result = m_commands.editOperation(record, std::move(changed));
    if (!result.acted())
        return refusal(OperationCommand::Edit, result.refusal, request.number);
    addPending(result.worker, Command::Edit, request.number, record, reply);
    return std::nullopt;
}

std::optional<QJsonObject> ControlRequests::remove(const control::Request& request,
                                                   const ControlServer::Reply& reply) {
    ForwardingOperation* record = recordOf(request.number);
    if (!record)
        return noOperation(request.number);
    const CommandResult result = m_commands.deleteOperation(record);
    if (!result.acted())
        return refusal(OperationCommand::Delete, result.refusal, request.number);
    addPending(result.worker, Command::Remove, request.number, record, reply);
    return std::nullopt;
}

std::optional<QJsonObject> ControlRequests::stop(const control::Request& request,
                                                 const ControlServer::Reply& reply) {
    ForwardingOperation* record = recordOf(request.number);
    if (!record)
        return noOperation(request.number);
    const CommandResult result = m_commands.stopOperation(record);
    if (result.refusal == Refusal::NotRunning) {
        // Stopped already: what the request asks for holds.
        QJsonObject answer = rowAnswer(control::okAnswer(), m_list.rowOf(record));
        answer.insert(key("notice"), text(operationName(request.number) + " was not running"));
        return answer;
    }
    if (!result.acted())
        return refusal(OperationCommand::Stop, result.refusal, request.number);
    addPending(result.worker, Command::Stop, request.number, record, reply);
    return std::nullopt;
}

QJsonObject ControlRequests::disconnect(const control::Request& request) {
    ForwardingOperation* record = recordOf(request.number);
    if (!record)
        return noOperation(request.number);
    if (!record->disconnect(SocketAddress{request.connectorAddress, request.connectorPort}))
        return control::errorAnswer(
            operationName(request.number) + " has no live session of the connector " +
                control::endpointText(request.connectorAddress, request.connectorPort),
            2);
    return control::okAnswer();
}

// --- Answers that wait for a worker -----------------------------------------------------------

void ControlRequests::addPending(uint64_t worker, Command command, int number,
                                 const ForwardingOperation* record,
                                 const ControlServer::Reply& reply) {
    m_pending.push_back(Pending{worker, command, number, record, reply});
}

void ControlRequests::workerFinished(uint64_t worker) {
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
QJsonObject ControlRequests::finishedAnswer(const Pending& pending) {
    const int row = m_list.rowOf(pending.record);
    const std::string name = operationName(pending.number);
    if (pending.command == Command::Remove) {
        if (row >= 0)
            return rowAnswer(failure(name + " did not stop; it stays in the list"), row);
        QJsonObject answer = control::okAnswer();
        answer.insert(key("number"), pending.number);
        return saved(answer);
    }
    if (row < 0)
        return failure(name + " is no longer in the list");
    const RowStatus status = m_list.status(row);
    if (status == RowStatus::ErrorStopping)
        return rowAnswer(failure(name + (pending.command == Command::Edit
                                             ? " did not stop; the new values were not applied"
                                             : " did not stop")),
                         row);
    QJsonObject answer = rowAnswer(control::okAnswer(), row);
    if (status == RowStatus::ErrorStarting)
        answer.insert(key("notice"),
                      text(name + " keeps the new values but did not start again: " +
                           rowStatusText(status, m_settings.language).toStdString()));
    return saved(answer);
}

} // namespace zavrin
