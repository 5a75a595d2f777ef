/*
 * Carries out control requests on the operations core and the settings, and builds the JSON answer
 * to each. handle() turns a listener into a row number, dispatches by command and replies at once
 * if the command returns an answer. Edit, remove, stop and apply may return none, when a worker
 * thread still has to finish; workerFinished then sends the reply from m_pending or m_apply.
 * Commands check their input before they touch the core, and answers to completed changes pass
 * through saved(), which calls the save callback. Numbers in requests and answers are row indexes
 * plus one, while anything that outlasts a wait is kept by operation id, because rows can move.
 */
#include "control/operation_requests.h"

#include "control/control_texts.h"
#include "control/json_text.h"
#include "control/metrics_format.h"
#include "control/operation_json.h"
#include "control/program_commands.h"
#include "control/start_failure.h"
#include "core/command_texts.h"
#include "core/logging_change.h"
#include "core/operation_rates.h"
#include "core/rate_format.h"
#include "engine/engine_counters.h"
#include "logging/event_log.h"
#include "platform/append_file.h"
#include "platform/socket_address.h"
#include "storage/app_settings.h"
#include "storage/settings_file.h"

#include <algorithm>

#include <QJsonArray>

namespace zavrin::control {

namespace {

using json::key;
using json::text;

// Exit code 1 stands for a command that was understood but could not be carried out; refusals of
// the input itself use 2.
QJsonObject failure(const std::string& error) {
    return errorAnswer(error, 1);
}

// The list answer's entry of one row: the operation's fields, its number, status word and state,
// and "forwardTo", the remote host as the list shows it (the client text for bounce).
QJsonObject listEntry(const ForwardingOperation& operation, int number, const char* status,
                      const char* state, UiLanguage language) {
    // remoteHost stays in the entry as stored. forwardTo is added beside it for display, because
    // the two differ for an operation that forwards to its connector.
    QJsonObject entry = operationToJson(operation);
    entry.insert(key("forwardTo"),
                 QString::fromStdString(operation.forwardsToConnector() ? clientHostText(language)
                                                                        : operation.remoteHost));
    entry.insert(key("number"), number);
    entry.insert(key("status"), QString::fromUtf8(status));
    entry.insert(key("state"), QLatin1StringView(state));
    return entry;
}

// The refusal of a check as an answer: its message, the field and the box title, exit code 2.
QJsonObject checkRefusal(const OperationCheck& check) {
    QJsonObject answer = errorAnswer(check.text, 2);
    answer.insert(key("field"), QLatin1StringView(fieldName(check.field)));
    answer.insert(key("title"), QString::fromStdString(check.title));
    return answer;
}

// The refusal of an operation number beyond the `count` rows there are, exit code 2.
QJsonObject noOperationRefusal(int number, size_t count) {
    // Number 5 in a list of three reads "there is no operation 5 (1 to 3)", and in an empty list
    // "there is no operation 5 (there are none)".
    return errorAnswer(
        "there is no operation " + std::to_string(number) + " (" +
            (count == 0 ? std::string("there are none") : "1 to " + std::to_string(count)) + ")",
        2);
}

std::string operationName(int number) {
    return "operation " + std::to_string(number);
}

QString statusLabel(RowStatus status, UiLanguage language) {
    return QString::fromUtf8(textOf(statusWord(status), language));
}

// Equal as apply sees it: a list that was never made is the empty list a load gives it.
bool sameConfig(const OperationConfig& a, const OperationConfig& b) {
    // Takes its argument by value, so the empty lists are filled into copies and neither
    // configuration changes. Without this step a row with no allow list would differ from an entry
    // with an empty one, and apply would edit it for nothing.
    const auto lists = [](OperationConfig config) {
        config.allowList = config.allowList.value_or(FilterList{});
        config.blockList = config.blockList.value_or(FilterList{});
        return config;
    };
    return lists(a) == lists(b);
}

QJsonObject loggingObject(const LoggingValues& shown) {
    return QJsonObject{
        {key("enabled"), shown.enabled},
        {key("logFilePath"), text(shown.logFilePath)},
        {key("entryFormat"), text(shown.entryFormat)},
        {key("dateTimeFormat"), text(shown.dateTimeFormat)},
        {key("flushIntervalSeconds"), shown.flushIntervalSeconds},
        {key("skipBlocked"), shown.skipBlocked},
    };
}

// An absent field keeps the current value, while an empty text that is given replaces it. Works on
// a copy, so the caller can check the outcome before anything is applied.
LoggingValues patched(LoggingValues values, const LoggingPatch& patch) {
    values.enabled = patch.enabled.value_or(values.enabled);
    values.logFilePath = patch.logFilePath.value_or(values.logFilePath);
    values.entryFormat = patch.entryFormat.value_or(values.entryFormat);
    values.dateTimeFormat = patch.dateTimeFormat.value_or(values.dateTimeFormat);
    values.flushIntervalSeconds = patch.flushIntervalSeconds.value_or(values.flushIntervalSeconds);
    values.skipBlocked = patch.skipBlocked.value_or(values.skipBlocked);
    return values;
}

// The values are assigned by position, so their order must be that of the members of MiscPatch.
// Several are plain switches, and two of them swapped would still compile.
MiscPatch miscOf(const AppSettings& settings) {
    return MiscPatch{settings.showTrayIcon,      settings.trayOnlyWhenMinimized,
                     settings.hideTaskbarButton, settings.showBitsPerSecond,
                     settings.restartPolicy,     settings.startMinimized,
                     settings.minimizeOnClose};
}

// The result is a patch again, not settings. With a base from miscOf each field is filled, so
// apply can compare the result with miscOf to learn whether anything changes.
MiscPatch overlaid(MiscPatch base, const MiscPatch& patch) {
    const auto take = [](auto& to, const auto& from) {
        if (from)
            to = from;
    };
    take(base.showTrayIcon, patch.showTrayIcon);
    take(base.trayOnlyWhenMinimized, patch.trayOnlyWhenMinimized);
    take(base.hideTaskbarButton, patch.hideTaskbarButton);
    take(base.showBitsPerSecond, patch.showBitsPerSecond);
    take(base.restartPolicy, patch.restartPolicy);
    take(base.startMinimized, patch.startMinimized);
    take(base.minimizeOnClose, patch.minimizeOnClose);
    return base;
}

// Writes just the fields that are given; an absent one is assigned its own present value.
void applyMisc(const MiscPatch& patch, AppSettings& settings) {
    settings.showTrayIcon = patch.showTrayIcon.value_or(settings.showTrayIcon);
    settings.trayOnlyWhenMinimized =
        patch.trayOnlyWhenMinimized.value_or(settings.trayOnlyWhenMinimized);
    settings.hideTaskbarButton = patch.hideTaskbarButton.value_or(settings.hideTaskbarButton);
    settings.showBitsPerSecond = patch.showBitsPerSecond.value_or(settings.showBitsPerSecond);
    settings.restartPolicy = patch.restartPolicy.value_or(settings.restartPolicy);
    settings.startMinimized = patch.startMinimized.value_or(settings.startMinimized);
    settings.minimizeOnClose = patch.minimizeOnClose.value_or(settings.minimizeOnClose);
}

// A TCP operation has no inactivity timeout and relays no ICMP errors: a command that sets one
// for it would be taken without effect.
std::optional<QJsonObject> udpOnlyRefusal(const OperationPatch& patch, uint32_t protocol) {
    // The protocol is the one after the patch is applied, so a request that turns a UDP operation
    // into TCP and sets a timeout is refused too. A timeout is refused whatever its value, the
    // ICMP switch just when it is turned on. importAll and apply do not ask this, as an exported
    // TCP operation carries both fields.
    if (protocol != protocolTcp)
        return std::nullopt;
    const auto refused = [](const char* error, const char* field) {
        QJsonObject answer = errorAnswer(error, 2);
        answer.insert(key("field"), QLatin1StringView(field));
        return answer;
    };
    if (patch.udpTimeoutMs)
        return refused("a TCP operation has no inactivity timeout; it is for UDP operations",
                       "udpTimeoutMs");
    if (patch.forwardIcmp.value_or(false))
        return refused("a TCP operation relays no ICMP errors; it is for UDP operations",
                       "forwardIcmp");
    return std::nullopt;
}

} // namespace

const TextPair& statusWord(RowStatus status) {
    // Stopped leaves the switch for the last return, which also serves a value outside the
    // enumeration. With no default label the compiler can point out a status that is added later
    // and not handled here.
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

// These words do not depend on the language, unlike those of statusWord, so a script can compare
// them. Changing one changes what such scripts receive.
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

// Turns no success into a failure: the change stands in memory, so the answer keeps its outcome
// and gains a notice and "saved": false.
QJsonObject withUnsavedNotice(QJsonObject answer, const std::string& reason) {
    QString notice =
        QStringLiteral("the change is made, but the settings file could not be written");
    if (!reason.empty())
        notice += QStringLiteral(" (") + text(reason) + QStringLiteral(")");
    // A notice that is there already is kept and the new one follows after "; ". That is why
    // callers put in their own notice before they call saved().
    const QString before = answer.value(key("notice")).toString();
    answer.insert(key("notice"),
                  before.isEmpty() ? notice : before + QStringLiteral("; ") + notice);
    answer.insert(key("saved"), false);
    return answer;
}

// The callback holds references to all three arguments, the path included, so each must outlive
// it.
OperationRequests::SaveChange saveToSettingsFile(Operations& core, const AppSettings& settings,
                                                 const std::string& path) {
    return [&core, &settings, &path](QJsonObject answer) {
        // The rows are asked for when the callback runs, not when it is made, so the file gets the
        // list as it stands after the change.
        const SysResult written = writeSettingsFile(settings, core.savedRows(), path);
        if (written)
            return answer;
        return withUnsavedNotice(std::move(answer), written.text());
    };
}

OperationRequests::OperationRequests(Operations& operations, AppSettings& settings,
                                     std::optional<Running> running, SaveChange save,
                                     HostResolver resolver)
    : m_core(operations), m_settings(settings), m_running(running), m_save(std::move(save)),
      m_resolver(std::move(resolver)) {
    // With this object as the context, Qt drops the connection when the object is destroyed, so no
    // late report reaches a dead one.
    connect(&m_core, &Operations::workerFinished, this,
            [this](uint64_t worker) { workerFinished(worker); });
}

void OperationRequests::handle(const Request& given, const Reply& reply) {
    // Has to come before the dispatch: status() uses m_running without testing it.
    if (!m_running && needsRunningProgram(given.command)) {
        reply(noProgramAnswer());
        return;
    }
    // A listener names a row as its number does; from here on only the number counts.
    Request request = given;
    if (given.listener) {
        // A listener that names no row, or more than one, ends the request here with code 2,
        // before any command runs.
        const Result<int> number = numberOf(*given.listener);
        if (!number) {
            reply(errorAnswer(number.text(), 2));
            return;
        }
        request.number = *number;
        // Cleared so that a command cannot find two names for the same row in one request.
        request.listener.reset();
    }
    std::optional<QJsonObject> answer;
    switch (request.command) {
    case Command::List:
        answer = list();
        break;
    case Command::Export:
        answer = exportAll(request);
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
    case Command::Logging:
        answer = logging(request);
        break;
    case Command::Apply:
        answer = apply(request, reply);
        break;
    }
    // No answer means that the command kept a copy of the reply and will call it when its workers
    // have finished. Replying here as well would answer the request twice.
    if (answer)
        reply(*answer);
}

ControlServer::Handler OperationRequests::handler() {
    // Captures this object by pointer, so the handler must not be called after the object is gone.
    return [this](const Request& request, const ControlServer::Reply& reply) {
        handle(request, reply);
    };
}

// --- Numbers, rows and refusals ---------------------------------------------------------------

ForwardingOperation* OperationRequests::recordOf(int number) const {
    // Number 1 is row 0. The result can be null for a number beyond the list, and callers test it
    // before they use it.
    return m_core.recordAt(number - 1);
}

// Goes through all rows rather than stopping at the first match, because a listener shared by
// several rows must not pick one by chance. If rows 2 and 5 both match, the refusal reads "2
// operations listen on ... (2, 5); name one by its number".
Result<int> OperationRequests::numberOf(const Listener& listener) const {
    std::vector<int> numbers;
    for (int row = 0; row < m_core.count(); ++row)
        if (listener.names(*m_core.recordAt(row)))
            numbers.push_back(row + 1);
    const std::string name = listenerText(listener);
    if (numbers.empty())
        return Error::message("no operation listens on " + name);
    if (numbers.size() > 1) {
        std::string rows;
        for (const int number : numbers)
            rows += (rows.empty() ? "" : ", ") + std::to_string(number);
        return Error::message(std::to_string(numbers.size()) + " operations listen on " + name +
                              " (" + rows + "); name one by its number");
    }
    return numbers.front();
}

QJsonObject OperationRequests::noOperation(int number) const {
    return noOperationRefusal(number, static_cast<size_t>(m_core.count()));
}

// Turns the core's reason for doing nothing into an answer with exit code 1, or into the
// unknown-number refusal with code 2. Besides the commands themselves, apply uses it while
// planning, and notDone takes its error text from it.
QJsonObject OperationRequests::refusal(OperationCommand command, Refusal refusal,
                                       int number) const {
    switch (refusal) {
    case Refusal::None:
        break;
    case Refusal::NoItemSelected:
        return noOperation(number);
    case Refusal::NotWhileStopping:
        // Where the command has a message of its own for this case, it is given in the settings'
        // language together with its box title. Otherwise the plain English sentence below serves.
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
    // Reached when a command did not act and yet gave no reason.
    return failure("the command did nothing");
}

// The row must exist, since its record is dereferenced. Without a running program just the number
// is added: status and state would describe nothing that runs.
QJsonObject OperationRequests::rowAnswer(QJsonObject answer, int row) const {
    const RowStatus status = m_core.status(row);
    answer.insert(key("number"), row + 1);
    if (!m_running)
        return answer;
    answer.insert(key("status"), statusLabel(status, m_settings.language));
    answer.insert(key("state"), QLatin1StringView(stateOf(row)));
    addStartFailureReason(answer, *m_core.recordAt(row), status == RowStatus::ErrorStarting);
    return answer;
}

// A row that waits to start again shows the window's "Error starting" as its status word; its
// state says that it waits.
const char* OperationRequests::stateOf(int row) const {
    return m_core.waiting(row) ? "waiting" : rowStateName(m_core.status(row));
}

// The last step for a change that has been made. After saves were stopped the callback is not
// called and the answer says that the file was not written; with no callback set the answer passes
// through unchanged.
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
        // The status word follows the settings' language, while the state next to it is the fixed
        // word, so the entry serves both a person and a script.
        QJsonObject entry = listEntry(*m_core.recordAt(row), row + 1,
                                      textOf(statusWord(status), m_settings.language), stateOf(row),
                                      m_settings.language);
        addStartFailureReason(entry, *m_core.recordAt(row), status == RowStatus::ErrorStarting);
        operations.append(entry);
    }
    QJsonObject answer = okAnswer();
    answer.insert(key("operations"), operations);
    return answer;
}

QJsonObject OperationRequests::exportAll(const Request& request) const {
    QJsonArray operations;
    for (int row = 0; row < m_core.count(); ++row) {
        QJsonObject entry = operationToJson(*m_core.recordAt(row));
        // The mark is the wanted state, not whether the row runs at this moment. apply compares a
        // file's mark with the same value, so applying an unchanged export starts and stops
        // nothing.
        if (request.all)
            entry.insert(key("running"), m_core.wanted(row));
        operations.append(entry);
    }
    QJsonObject answer = okAnswer();
    answer.insert(key("operations"), operations);
    // The settings beside the operations are written for a full export alone; a plain one holds
    // operations and nothing else.
    if (request.all) {
        answer.insert(key("logging"), loggingObject(loggingValuesOf(m_settings.logging)));
        answer.insert(key("miscellaneous"), miscPatchToJson(miscOf(m_settings)));
    }
    return answer;
}

QJsonObject OperationRequests::status() const {
    const bool bits = m_settings.showBitsPerSecond;
    // The core's rates are in bytes, so the display in bits multiplies by eight: 1000 bytes per
    // second are formatted as 8000 with the unit b. The plain rate fields of the entry stay in
    // bytes either way.
    const auto rateText = [bits](double bytesPerSecond) {
        return text(bits ? formatRate(bytesPerSecond * 8, 'b') : formatRate(bytesPerSecond, 'B'));
    };
    QJsonArray operations;
    for (int row = 0; row < m_core.count(); ++row) {
        const ForwardingOperation& record = *m_core.recordAt(row);
        const RowStatus status = m_core.status(row);
        const double fromConnectors = record.bytesFromConnectors.load();
        const double fromRemote = record.bytesFromRemote.load();
        // Rates are looked up by the operation's id, not by its row, so they stay with the
        // operation when the list is reordered.
        const OperationRates::Rates rates = m_running->rates->of(record.id);
        QJsonObject refusals;
        // One snapshot serves the whole loop, so the counts by reason belong together.
        const RefusalCounts counts = record.refusals.snapshot();
        for (SessionEvent event : refusalEvents)
            refusals.insert(key(refusalKey(event)), static_cast<double>(counts.of(event)));
        // Each counter is loaded separately while sessions may be running, so the figures of one
        // entry can stem from slightly different moments and need not add up exactly.
        QJsonObject entry{
            {key("number"), row + 1},
            {key("protocol"), static_cast<qint64>(record.protocol)},
            {key("localAddress"), text(dottedQuad(record.localAddress))},
            {key("localPort"), record.localPort},
            {key("running"), record.running.load()},
            {key("status"), statusLabel(status, m_settings.language)},
            {key("state"), QLatin1StringView(stateOf(row))},
            {key("waiting"), m_core.waiting(row)},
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
        addSetupFailureReason(entry, record);
        operations.append(entry);
    }
    QJsonObject answer = okAnswer();
    // Without a log the key is left out altogether, and logWriting, which dereferences the log, is
    // not called.
    if (m_running->log)
        answer.insert(key("logging"), logWriting());
    answer.insert(key("language"), isGerman(m_settings.language) ? key("de") : key("en"));
    answer.insert(key("threads"), m_running->counters->threadCount.load());
    answer.insert(key("sessions"), m_running->counters->sessionCount.load());
    answer.insert(key("operations"), operations);
    return answer;
}

QJsonObject OperationRequests::logWriting() const {
    const EventLog& log = *m_running->log;
    QJsonObject logging{
        {key("enabled"), m_settings.logging.enabled.load()},
        {key("logFilePath"), text(copyLogFilePath(m_settings.logging))},
        {key("queuedLines"), static_cast<double>(log.queuedLineCount())},
    };
    // The key is there just when a write has failed, so a reader can test for its presence.
    if (const std::string error = log.writeError(); !error.empty())
        logging.insert(key("writeError"), text(error));
    return logging;
}

QJsonObject OperationRequests::sessions(const Request& request) const {
    // Number 0 asks for the sessions of all rows. A positive number with no row is refused, so
    // that it cannot be mistaken for an operation without sessions.
    if (request.number > 0 && !recordOf(request.number))
        return noOperation(request.number);
    QJsonArray sessions;
    for (int row = 0; row < m_core.count(); ++row) {
        // A session carries the number of its row, which is why the loop runs over rows even when
        // a single one is wanted.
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
    // Begins with the default values, so a field the request leaves out keeps its default.
    OperationValues values;
    applyPatch(request.operation, values);
    // Looks at the request's patch and not at the merged values: those hold a value for each
    // field, and nothing would show whether the timeout was given or is the default.
    if (std::optional<QJsonObject> refused = udpOnlyRefusal(request.operation, values.protocol))
        return *refused;
    const OperationCheck check = checkOperationValues(values, m_settings.language, m_resolver);
    if (!check.passed())
        return checkRefusal(check);
    auto record = std::make_unique<ForwardingOperation>(configOf(values, check));
    // The record now belongs to the core. A negative row means that nothing was added, so that
    // answer skips the save.
    const int row = m_core.addOperation(std::move(record));
    if (row < 0)
        return failure("the list took no new row; nothing was added");
    QJsonObject answer = okAnswer();
    answer.insert(key("number"), row + 1);
    return saved(answer);
}

QJsonObject OperationRequests::importAll(const Request& request) {
    std::vector<std::unique_ptr<ForwardingOperation>> records;
    // Builds and checks each record before the list is touched, so a bad third entry leaves the
    // list as it was. The refusal then carries "index": 3, counted from 1 as in the file.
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
    // Comes after the checks, so a dry run refuses the same entries as the real import, and before
    // the first addOperation, so it changes nothing.
    if (request.dryRun) {
        // The listeners as the import would leave them, for what to warn about.
        QJsonArray preview;
        const auto listener = [&preview](const ForwardingOperation& record) {
            QJsonObject entry = operationToJson(record);
            // The number is where the row would stand afterwards: two imported entries over three
            // present rows are numbered 1 and 2, and the old rows 3 to 5.
            entry.insert(key("number"), preview.size() + 1);
            preview.append(entry);
        };
        for (const std::unique_ptr<ForwardingOperation>& record : records)
            listener(*record);
        for (int row = 0; row < m_core.count(); ++row)
            listener(*m_core.recordAt(row));
        QJsonObject answer = okAnswer();
        answer.insert(key("checked"), static_cast<qint64>(records.size()));
        answer.insert(key("operations"), preview);
        return answer;
    }
    // The first of the file ends at the top, as if each had been added from the last up.
    QJsonArray numbers;
    // Each added operation goes to the top, so adding from the last up restores the file's order.
    // With entries A and B, B goes in first and A then lands above it: A is number 1 and B number
    // 2, so an entry's number equals its place in the file.
    for (size_t i = records.size(); i > 0; --i) {
        // Stops at the first row the list does not take. Of five entries with the third refused, i
        // is 3 and 5 - 3 = 2 were added. Those two stay in the list, so this failure is saved as
        // well.
        if (m_core.addOperation(std::move(records[i - 1])) < 0)
            return saved(failure("the list took no new row; " + std::to_string(records.size() - i) +
                                 " of " + std::to_string(records.size()) + " were added"));
        numbers.prepend(static_cast<qint64>(i));
    }
    QJsonObject answer = okAnswer();
    answer.insert(key("numbers"), numbers);
    // Moving the records out leaves the vector's size as it was, so it is empty just when the
    // import held no entries. Nothing has changed then and no save is needed.
    return records.empty() ? answer : saved(answer);
}

QJsonObject OperationRequests::start(const Request& request) {
    ForwardingOperation* record = recordOf(request.number);
    if (!record)
        return noOperation(request.number);
    // acted() false means that the core turned the command down and tried nothing. A try that did
    // not succeed counts as acted and is handled by its status below.
    const CommandResult result = m_core.startOperation(record);
    if (!result.acted())
        return refusal(OperationCommand::Start, result.refusal, request.number);
    const int row = m_core.rowOf(record);
    if (result.status != RowStatus::Started) {
        // The start was tried and did not succeed, but the operation goes on being retried, so the
        // answer is a failure that tells how to end it. The period is shown in whole seconds: 5000
        // ms would read as 5 s.
        const std::string reason = startFailureReason(*record);
        return rowAnswer(failure(operationName(request.number) + ": " +
                                 textOf(statusWord(result.status), m_settings.language) +
                                 (reason.empty() ? "" : " (" + reason + ")") +
                                 "; it is tried again every " +
                                 std::to_string(Operations::retryPeriodMs / 1000) +
                                 " s until it starts or is stopped"),
                         row);
    }
    return saved(rowAnswer(okAnswer(), row));
}

// Takes the gentlest way that works: first a change in place that keeps the sessions, else an edit
// through the core, which may need a worker to stop the operation first. In the second case the
// answer can come later, through workerFinished.
std::optional<QJsonObject> OperationRequests::edit(const Request& request, const Reply& reply) {
    ForwardingOperation* record = recordOf(request.number);
    if (!record)
        return noOperation(request.number);
    // Begins with the record's own values, so fields the request leaves out stay as they are. The
    // merged whole is then checked, since a given value may clash with an old one.
    OperationValues values = valuesOf(*record);
    applyPatch(request.operation, values);
    if (std::optional<QJsonObject> refused = udpOnlyRefusal(request.operation, values.protocol))
        return *refused;
    const OperationCheck check = checkOperationValues(values, m_settings.language, m_resolver);
    if (!check.passed())
        return checkRefusal(check);
    // Limits, filters, timeouts and where it forwards to change in place, sessions and all.
    const OperationConfig next = configOf(values, check);
    // Both conditions are needed: the operation runs, and the old and new settings differ in
    // nothing that needs a restart.
    if (record->running.load() && changeableInPlace(record->config(), next)) {
        const CommandResult result = m_core.changeInPlace(record, next);
        // The operation can stop between the test above and this call. NotRunning therefore falls
        // through to the ordinary edit instead of being reported as a refusal.
        if (!result.acted() && result.refusal != Refusal::NotRunning)
            return refusal(OperationCommand::Edit, result.refusal, request.number);
        if (result.acted())
            return saved(rowAnswer(okAnswer(), m_core.rowOf(record)));
    }
    // The question the dialog asks, which only the request can answer.
    if (record->activeSessions.load() > 0 && !request.closeSessions) {
        // Nothing has been changed at this point, so the same request can be sent again with
        // closeSessions set. The text is the dialog's question followed by what a yes would do.
        QJsonObject answer =
            errorAnswer(std::string(textOf(checkText::liveSessions, m_settings.language)) + " " +
                            textOf(checkText::liveSessionsYes, m_settings.language),
                        2);
        answer.insert(key("title"),
                      QString::fromUtf8(textOf(checkText::liveSessionsTitle, m_settings.language)));
        return answer;
    }
    // Noted before the edit, because finishedAnswer finds the row by id; the number may belong to
    // another row by the time a worker has finished.
    const OperationId id = record->id;
    const CommandResult result = m_core.editOperation(record, configOf(values, check));
    if (!result.acted())
        return refusal(OperationCommand::Edit, result.refusal, request.number);
    return finishOrWait(result, Command::Edit, request.number, id, reply);
}

std::optional<QJsonObject> OperationRequests::remove(const Request& request, const Reply& reply) {
    // A removal that needs no worker is answered at once. Otherwise the row stays in the list
    // until the worker has stopped it, and a row that is still there afterwards is reported as a
    // failure.
    ForwardingOperation* record = recordOf(request.number);
    if (!record)
        return noOperation(request.number);
    // The window asks nothing before a delete, but a script cannot see the sessions it cuts.
    if (record->activeSessions.load() > 0 && !request.closeSessions)
        return errorAnswer(operationName(request.number) +
                               " has live sessions, which its removal would close: give --yes to "
                               "close them",
                           2);
    // Taken first: a store that runs nothing destroys a removed record at once.
    const OperationId id = record->id;
    const CommandResult result = m_core.deleteOperation(record);
    if (!result.acted())
        return refusal(OperationCommand::Delete, result.refusal, request.number);
    return finishOrWait(result, Command::Remove, request.number, id, reply);
}

std::optional<QJsonObject> OperationRequests::stop(const Request& request, const Reply& reply) {
    ForwardingOperation* record = recordOf(request.number);
    if (!record)
        return noOperation(request.number);
    const OperationId id = record->id;
    // Has to be read before the stop, which itself ends the waiting; afterwards the two notices
    // below could not be told apart.
    const bool waited = m_core.waiting(m_core.rowOf(record));
    const CommandResult result = m_core.stopOperation(record);
    // For this command NotRunning is a success, unlike in refusal(), so stopping twice does no
    // harm to a script. The save is needed just when a waiting start was dropped, because
    // otherwise nothing changed.
    if (result.refusal == Refusal::NotRunning) {
        // Stopped already: what the request asks for holds, and a start that waited is dropped.
        QJsonObject answer = rowAnswer(okAnswer(), m_core.rowOf(record));
        answer.insert(key("notice"), text(operationName(request.number) +
                                          (waited ? " was waiting to start; it is no longer tried"
                                                  : " was not running")));
        return waited ? saved(answer) : answer;
    }
    if (!result.acted())
        return refusal(OperationCommand::Stop, result.refusal, request.number);
    return finishOrWait(result, Command::Stop, request.number, id, reply);
}

QJsonObject OperationRequests::disconnect(const Request& request) {
    ForwardingOperation* record = recordOf(request.number);
    if (!record)
        return noOperation(request.number);
    // A session is named by its connector's address and port together. If no live session matches,
    // the input is at fault, hence code 2. A success is not saved, since no setting has changed.
    if (!record->disconnect(SocketAddress{request.connectorAddress, request.connectorPort}))
        return errorAnswer(operationName(request.number) +
                               " has no live session of the connector " +
                               endpointText(request.connectorAddress, request.connectorPort),
                           2);
    return okAnswer();
}

// --- Logging ----------------------------------------------------------------------------------

std::optional<QJsonObject> OperationRequests::checkLogging(const LoggingPatch& patch,
                                                           LoggingValues* values,
                                                           std::string* warning) const {
    *values = patched(loggingValuesOf(m_settings.logging), patch);
    // The merged values are written out before this check, so after a refusal they hold what was
    // refused. Callers must not use them then, and both return at once.
    const LoggingCheck check = checkLoggingValues(*values);
    if (!check.passed()) {
        QJsonObject answer = errorAnswer(textOf(check.text, m_settings.language), 2);
        answer.insert(key("field"), QLatin1StringView(loggingFieldName(check.field)));
        answer.insert(key("title"), text(textOf(check.title, m_settings.language)));
        return answer;
    }
    // The file is tried just when logging ends up enabled and the request itself sets the switch
    // or the path. A request that changes nothing but the entry format passes even if the present
    // log file cannot be written.
    if (!values->enabled || (!patch.enabled && !patch.logFilePath))
        return std::nullopt;
    const auto refused = [](const std::string& error) {
        QJsonObject answer = errorAnswer(error, 2);
        answer.insert(key("field"), QLatin1StringView("logFilePath"));
        return answer;
    };
    // Relative to whatever folder the program was started in: "/" for the service.
    if (values->logFilePath.front() != '/')
        return refused("the log file " + values->logFilePath +
                       " is named relative to no known folder: give its whole path, from /");
    // The program is the one that writes the file; without it, whoever runs it later may have
    // other rights, so it is only a warning then.
    if (const SysResult writable = checkAppendable(values->logFilePath); !writable) {
        // Under a running program this is a refusal, and without one a warning that the caller
        // adds as a notice to a successful answer.
        const std::string error =
            "the log file " + values->logFilePath + " cannot be written (" + writable.text() + ")";
        if (m_running)
            return refused(error + "; nothing was changed");
        *warning = "warning: " + error;
    }
    return std::nullopt;
}

QJsonObject OperationRequests::logging(const Request& request) {
    const auto answerOf = [](const LoggingValues& shown) {
        QJsonObject answer = okAnswer();
        answer.insert(key("logging"), loggingObject(shown));
        return answer;
    };
    // An empty patch is a question, not a change: it shows the present values and neither checks
    // nor saves.
    if (request.logging.empty())
        return answerOf(loggingValuesOf(m_settings.logging));
    LoggingValues values;
    std::string warning;
    if (std::optional<QJsonObject> refused = checkLogging(request.logging, &values, &warning))
        return *refused;
    // The settings are changed first and the callback told afterwards, so it finds the new values
    // in place. The answer is then read back from the settings, not copied from the request.
    applyLoggingValues(m_settings.logging, values);
    if (m_loggingApplied)
        m_loggingApplied();
    QJsonObject answer = answerOf(loggingValuesOf(m_settings.logging));
    // The warning has to be in the answer before saved() is called, which joins a notice of its
    // own to it and does not replace it.
    if (!warning.empty())
        answer.insert(key("notice"), text(warning));
    return saved(answer);
}

// --- Apply ------------------------------------------------------------------------------------

std::optional<QJsonObject> OperationRequests::apply(const Request& request, const Reply& reply) {
    // There is one m_apply, and it stays set while workers are still stopping rows. A second apply
    // would plan against a list that is about to change.
    if (m_apply)
        return failure("another apply is still being carried out; nothing was changed");
    // Every entry passes the checks before anything changes, and so do the settings beside them.
    std::vector<OperationConfig> configs;
    // The place in this vector is the entry's index for the rest of the method: configs[i] belongs
    // to request.operations[i], and rowOfEntry, kept and the later ids and marks run parallel to
    // it.
    for (size_t i = 0; i < request.operations.size(); ++i) {
        OperationValues values;
        applyPatch(request.operations[i], values);
        const OperationCheck check = checkOperationValues(values, m_settings.language, m_resolver);
        if (!check.passed()) {
            QJsonObject answer = checkRefusal(check);
            answer.insert(key("index"), static_cast<qint64>(i + 1));
            return answer;
        }
        configs.push_back(configOf(values, check));
    }
    LoggingValues logging = loggingValuesOf(m_settings.logging);
    std::string loggingWarning;
    // The refusal is built anew with a prefix that names the logging part, since the reader is
    // looking at a whole file; the field and title of the inner answer are dropped.
    if (!request.logging.empty())
        if (std::optional<QJsonObject> refused =
                checkLogging(request.logging, &logging, &loggingWarning))
            return errorAnswer("the file's logging settings: " +
                                   refused->value(key("error")).toString().toStdString(),
                               2);
    // Compared by value, so a file that repeats the present settings adds no step to the plan and
    // does not trigger the callback.
    const bool setsLogging = logging != loggingValuesOf(m_settings.logging);
    const MiscPatch misc = overlaid(miscOf(m_settings), request.miscellaneous);
    const bool setsMisc = misc != miscOf(m_settings);

    // Equal operations first, so that an edit never takes a row another entry keeps as it is;
    // then the same listener; each row serves one entry. Of two rows that would do, the one that
    // runs is taken, so that it goes on running and the other is removed.
    const int rows = m_core.count();
    std::vector<int> rowOrder;
    // The first pass collects the running rows and the second the others, each from the top down.
    // If just the second of three rows runs, the order by index is 1, 0, 2.
    for (int pass = 0; pass < 2; ++pass)
        for (int row = 0; row < rows; ++row)
            if (m_core.recordAt(row)->running.load() == (pass == 0))
                rowOrder.push_back(row);
    // A row of -1 marks an entry that has none yet. Whatever is still -1 after both rounds is
    // added, and a row not taken by then is removed.
    std::vector<int> rowOfEntry(configs.size(), -1);
    std::vector<bool> kept(configs.size(), false);
    std::vector<bool> taken(static_cast<size_t>(rows), false);
    // Suppose one row listens on a port with settings P, and the file has two entries for that
    // port, first Q and then P. Matching by listener first would give the row to Q and add P anew;
    // this round lets P keep it, and Q is added.
    for (size_t i = 0; i < configs.size(); ++i)
        for (const int row : rowOrder)
            if (!taken[static_cast<size_t>(row)] &&
                sameConfig(m_core.recordAt(row)->config(), configs[i])) {
                taken[static_cast<size_t>(row)] = true;
                rowOfEntry[i] = row;
                kept[i] = true;
                break;
            }
    for (size_t i = 0; i < configs.size(); ++i) {
        if (rowOfEntry[i] >= 0)
            continue;
        // The listener is protocol, local address and local port together. Anything else may
        // differ, and the row then becomes an edit of this entry.
        for (const int row : rowOrder) {
            const ForwardingOperation& record = *m_core.recordAt(row);
            if (!taken[static_cast<size_t>(row)] && record.protocol == configs[i].protocol &&
                record.localAddress == configs[i].localAddress &&
                record.localPort == configs[i].localPort) {
                taken[static_cast<size_t>(row)] = true;
                rowOfEntry[i] = row;
                break;
            }
        }
    }

    // The plan, top row first for the rows, then the entries left over, the starts and stops the
    // file's marks ask for and the settings; and the refusals the commands would give, before
    // any of them acts.
    PendingApply pending;
    // Copied, because the answer may be sent long after this call has returned.
    pending.reply = reply;
    // Zero for the number or the index means that the step has none: a removal belongs to no
    // entry, and an added entry has no row yet.
    const auto step = [](const char* action, int number, size_t index) {
        QJsonObject entry{{key("action"), QLatin1StringView(action)}};
        if (number > 0)
            entry.insert(key("number"), number);
        if (index > 0)
            entry.insert(key("index"), static_cast<qint64>(index));
        return entry;
    };
    // Gives a refusal when the step would cut live sessions without leave. A dry run is not
    // refused; its plan marks such steps with closesSessions instead.
    const auto closing = [&request, this](int row, const char* what) -> std::optional<QJsonObject> {
        if (m_core.recordAt(row)->activeSessions.load() == 0 || request.closeSessions ||
            request.dryRun)
            return std::nullopt;
        QJsonObject answer = errorAnswer(operationName(row + 1) + " has live sessions, which its " +
                                             what + " would close: give --yes to close them",
                                         2);
        answer.insert(key("number"), row + 1);
        return answer;
    };
    // Starts and stops are collected apart so that they come after the steps for rows and
    // additions in the plan.
    QJsonArray marks;
    for (int row = 0; row < rows; ++row) {
        ForwardingOperation* record = m_core.recordAt(row);
        const bool closes = record->activeSessions.load() > 0;
        // A row stands in rowOfEntry once at most, which the taken marks ensure, so the first hit
        // is its one entry.
        const auto entry = std::find(rowOfEntry.begin(), rowOfEntry.end(), row);
        if (entry == rowOfEntry.end()) {
            // check() asks the core for the refusal without acting, so a row that cannot be
            // removed ends the apply while nothing has changed yet.
            if (const Refusal refused = m_core.check(OperationCommand::Delete, record);
                refused != Refusal::None)
                return refusal(OperationCommand::Delete, refused, row + 1);
            if (std::optional<QJsonObject> refused = closing(row, "removal"))
                return refused;
            QJsonObject removal = step("remove", row + 1, 0);
            if (closes)
                removal.insert(key("closesSessions"), true);
            pending.plan.append(removal);
            // The id finds the record later, when other removals may have moved it. The number is
            // kept for messages, which speak of the row as the plan numbered it.
            pending.removed.emplace_back(record->id, row + 1);
            continue;
        }
        const size_t index = static_cast<size_t>(entry - rowOfEntry.begin());
        const std::optional<bool> mark = request.operations[index].running;
        // An entry without a mark leaves the row's running state alone. A mark counts just when it
        // differs from the wanted state, so a row marked true that already waits to start is not
        // toggled.
        const bool toggles = mark && *mark != m_core.wanted(row);
        if (kept[index]) {
            pending.plan.append(step("keep", row + 1, index + 1));
            if (toggles) {
                const OperationCommand command =
                    *mark ? OperationCommand::Start : OperationCommand::Stop;
                // NotRunning is let through because a row that waits to start does not run, and a
                // stop still has to end its waiting.
                if (const Refusal refused = m_core.check(command, record);
                    refused != Refusal::None && refused != Refusal::NotRunning)
                    return refusal(command, refused, row + 1);
                if (!*mark)
                    if (std::optional<QJsonObject> refused = closing(row, "stop"))
                        return refused;
                QJsonObject toggle = step(*mark ? "start" : "stop", row + 1, index + 1);
                if (!*mark && closes)
                    toggle.insert(key("closesSessions"), true);
                marks.append(toggle);
                // Just the stops are queued for the core here. The starts are made by finishApply
                // from the entries' marks, after the removals and stops have finished and freed
                // their listeners.
                if (!*mark)
                    pending.stopped.emplace_back(record->id, row + 1);
            }
            continue;
        }
        if (const Refusal refused = m_core.check(OperationCommand::Edit, record);
            refused != Refusal::None)
            return refusal(OperationCommand::Edit, refused, row + 1);
        // A mark of false rules out the change in place, which leaves the operation running; the
        // row then takes the ordinary edit and stays stopped after it.
        const bool inPlace = record->running.load() &&
                             changeableInPlace(record->config(), configs[index]) &&
                             mark.value_or(true);
        if (!inPlace)
            if (std::optional<QJsonObject> refused = closing(row, "edit"))
                return refused;
        QJsonObject edit = step("edit", row + 1, index + 1);
        if (inPlace)
            edit.insert(key("inPlace"), true);
        else if (closes)
            edit.insert(key("closesSessions"), true);
        pending.plan.append(edit);
        pending.edited.emplace_back(record->id, row + 1);
        // For an edited row this step is for the plan to show. The edit carries the mark out
        // itself through AfterEdit, so the row is not queued among the stops.
        if (toggles)
            marks.append(step(*mark ? "start" : "stop", row + 1, index + 1));
    }
    for (size_t i = 0; i < configs.size(); ++i)
        if (rowOfEntry[i] < 0) {
            // Just a mark of true adds a start step for a new entry; false and no mark at all both
            // leave it out.
            pending.plan.append(step("add", 0, i + 1));
            if (request.operations[i].running.value_or(false))
                marks.append(step("start", 0, i + 1));
        }
    for (const QJsonValue& mark : marks)
        pending.plan.append(mark);
    if (setsLogging)
        pending.plan.append(QJsonObject{{key("action"), QStringLiteral("set")},
                                        {key("settings"), QStringLiteral("logging")}});
    if (setsMisc)
        pending.plan.append(QJsonObject{{key("action"), QStringLiteral("set")},
                                        {key("settings"), QStringLiteral("miscellaneous")}});
    // The last point at which nothing has changed: the dry run leaves with the plan, past the same
    // checks as the real one apart from the question about live sessions.
    if (request.dryRun) {
        QJsonObject answer = okAnswer();
        answer.insert(key("plan"), pending.plan);
        if (!loggingWarning.empty())
            answer.insert(key("notice"), text(loggingWarning));
        return answer;
    }

    // Carried out: the settings, then the entries' records, while every row still stands where
    // it stood.
    if (setsLogging) {
        applyLoggingValues(m_settings.logging, logging);
        if (m_loggingApplied)
            m_loggingApplied();
    }
    if (setsMisc) {
        // misc holds a value for each field, those in use with the file's laid over them, so all
        // are written and the ones not named keep their value.
        applyMisc(misc, m_settings);
        if (m_settingsApplied)
            m_settingsApplied();
    }
    // From here on a second apply is refused. run refers into m_apply and must not be used once
    // that is reset.
    m_apply = std::move(pending);
    PendingApply& run = *m_apply;
    run.notices = loggingWarning;
    // An id of 0 stands for an entry without a row. It stays 0 if the list does not take the new
    // row, and finishApply leaves such entries out of its sorting.
    run.entries.assign(configs.size(), 0);
    // Ids are noted for all matched entries now, while the row numbers still hold; the removals
    // below can move the rows.
    for (size_t i = 0; i < configs.size(); ++i)
        if (rowOfEntry[i] >= 0)
            run.entries[i] = m_core.recordAt(rowOfEntry[i])->id;
    // The marks are copied because finishApply may run when the request no longer exists.
    for (size_t i = 0; i < configs.size(); ++i)
        run.marks.push_back(request.operations[i].running);
    for (size_t i = 0; i < configs.size(); ++i) {
        if (rowOfEntry[i] < 0 || kept[i])
            continue;
        ForwardingOperation* record = m_core.recordAt(rowOfEntry[i]);
        const std::optional<bool> mark = request.operations[i].running;
        // Tries the change in place first unless the file wants the row stopped. When the core
        // does not act on it, for example because the row is not running, the ordinary edit
        // follows.
        if (mark.value_or(true) && m_core.changeInPlace(record, configs[i]).acted())
            continue;
        // No mark keeps the running state the row had, true lets it run after the edit and false
        // leaves it stopped.
        const AfterEdit after =
            !mark ? AfterEdit::RunAsBefore : (*mark ? AfterEdit::Run : AfterEdit::StayStopped);
        const CommandResult result = m_core.editOperation(record, configs[i], after);
        // A refusal at this stage does not end the apply, as other rows may already have changed.
        // It is collected, and the rest goes on.
        if (!result.acted())
            notDone(run, OperationCommand::Edit, result.refusal, rowOfEntry[i] + 1);
        // Worker 0 means that the command is finished already; any other number is waited for
        // before the answer is built.
        if (result.worker != 0)
            run.workers.insert(result.worker);
    }
    const auto carryOut = [this, &run](const std::vector<std::pair<OperationId, int>>& records,
                                       OperationCommand command) {
        for (const auto& [id, number] : records) {
            // A removal from a store that runs nothing moves the rows below it up at once.
            ForwardingOperation* record = m_core.recordWithId(id);
            const CommandResult result = command == OperationCommand::Delete
                                             ? m_core.deleteOperation(record)
                                             : m_core.stopOperation(record);
            // A row that stopped by itself since the plan was made is already as wanted, so
            // NotRunning is no failure.
            if (!result.acted() && result.refusal != Refusal::NotRunning)
                notDone(run, command, result.refusal, number);
            if (result.worker != 0)
                run.workers.insert(result.worker);
        }
    };
    carryOut(run.removed, OperationCommand::Delete);
    // A store that runs nothing has nothing to stop. Its marks are written into the records by
    // finishApply instead.
    if (m_core.runsRecords())
        carryOut(run.stopped, OperationCommand::Stop);
    // Runs from the last entry up, as the import does, because new rows go to the top. Rows stand
    // in the file's full order just after the sort in finishApply.
    for (size_t i = configs.size(); i > 0; --i) {
        if (rowOfEntry[i - 1] >= 0)
            continue;
        const int row = m_core.addOperation(std::make_unique<ForwardingOperation>(configs[i - 1]));
        if (row >= 0)
            run.entries[i - 1] = m_core.recordAt(row)->id;
    }
    // The reply is left to workerFinished, which calls finishApply when the set has become empty.
    if (!run.workers.empty())
        return std::nullopt;
    // Moved out and reset first, so finishApply works on its own copy and the next apply is not
    // refused.
    const PendingApply done = std::move(*m_apply);
    m_apply.reset();
    return finishApply(done);
}

void OperationRequests::notDone(PendingApply& apply, OperationCommand command, Refusal refused,
                                int number) const {
    // Takes just the error text out of the refusal. Several failures are joined by "; " into one
    // line for the final answer.
    const std::string line =
        refusal(command, refused, number).value(key("error")).toString().toStdString();
    apply.failures += (apply.failures.empty() ? "" : "; ") + line;
}

// The second half of apply. It must not run before all awaited workers have reported, because it
// judges each removal and edit by what the list shows now.
QJsonObject OperationRequests::finishApply(const PendingApply& apply) {
    std::map<OperationId, size_t> position;
    for (size_t i = 0; i < apply.entries.size(); ++i)
        if (apply.entries[i] != 0)
            position.emplace(apply.entries[i], i);
    // Rows that belong to no entry, such as one that could not be removed, get the number of known
    // entries: with three entries, all with rows, that is 3, behind 0, 1 and 2.
    const auto positionOf = [&position](const ForwardingOperation* record) {
        const auto it = position.find(record->id);
        return it == position.end() ? position.size() : it->second;
    };
    m_core.sortRows([&positionOf](const ForwardingOperation* a, const ForwardingOperation* b) {
        return positionOf(a) < positionOf(b);
    });

    std::string failures = apply.failures;
    std::string notices = apply.notices;
    const auto add = [](std::string& to, const std::string& line) {
        to += (to.empty() ? "" : "; ") + line;
    };
    // The file's running marks: rows started here (those it stops were stopped with the
    // removals); a store that runs nothing saves them as the marks its program starts by.
    for (size_t i = 0; i < apply.entries.size() && i < apply.marks.size(); ++i) {
        ForwardingOperation* record = m_core.recordWithId(apply.entries[i]);
        // Passes over an entry whose row is gone and one without a mark; the first is reported
        // further down, where the numbers are collected.
        if (!record || !apply.marks[i])
            continue;
        if (!m_core.runsRecords()) {
            record->storedRunning = *apply.marks[i];
            continue;
        }
        // Just starts are made here. A row that runs already, for instance because its edit
        // started it again, is not started twice.
        if (!*apply.marks[i] || record->running.load())
            continue;
        const CommandResult result = m_core.startOperation(record);
        const std::string reason = startFailureReason(*record);
        // A start the core turned down is a failure of the apply. One that was tried without
        // success is just a notice, since the list is as the file asks.
        if (!result.acted())
            add(failures, refusal(OperationCommand::Start, result.refusal, m_core.rowOf(record) + 1)
                              .value(key("error"))
                              .toString()
                              .toStdString());
        else if (result.status != RowStatus::Started)
            add(notices, "entry " + std::to_string(i + 1) + " did not start: " +
                             statusLabel(result.status, m_settings.language).toStdString() +
                             (reason.empty() ? "" : " (" + reason + ")"));
    }
    // A row that was to be removed and is still found by its id did not stop, and the core has
    // kept it.
    for (const auto& [id, number] : apply.removed)
        if (m_core.rowOfId(id) >= 0)
            add(failures, operationName(number) + " did not stop; it stays in the list");
    for (const auto& [id, number] : apply.edited) {
        const int row = m_core.rowOfId(id);
        const RowStatus status = m_core.status(row);
        if (row < 0)
            add(failures, operationName(number) + " is no longer in the list");
        else if (status == RowStatus::ErrorStopping)
            add(failures, operationName(number) + " did not stop; the new values were not applied");
        else if (status == RowStatus::ErrorStarting)
            add(notices, operationName(number) + " keeps the new values but did not start again: " +
                             statusLabel(status, m_settings.language).toStdString());
    }
    // Read after the sort, so the numbers are the final ones, in the order of the file's entries.
    QJsonArray numbers;
    for (const OperationId id : apply.entries) {
        const int row = m_core.rowOfId(id);
        if (row < 0)
            add(failures, "an entry has no row in the list");
        numbers.append(row + 1);
    }
    // A failure still carries the plan and the numbers and is still saved: the steps that did work
    // are in effect, and the file on disk has to follow them.
    QJsonObject answer = failures.empty() ? okAnswer() : failure(failures);
    answer.insert(key("plan"), apply.plan);
    answer.insert(key("numbers"), numbers);
    if (!notices.empty())
        answer.insert(key("notice"), text(notices));
    return saved(answer);
}

// --- Answers that wait for a worker -----------------------------------------------------------

// A store that runs nothing finishes at once; a worker's answer waits for its last report.
std::optional<QJsonObject> OperationRequests::finishOrWait(const CommandResult& result,
                                                           Command command, int number,
                                                           OperationId id, const Reply& reply) {
    // Keeps the number from the request for the wording and the id for finding the row.
    Pending pending{result.worker, command, number, id, reply};
    if (result.worker == 0)
        return finishedAnswer(pending);
    // From here the request is answered by workerFinished alone; the caller passes the empty
    // result up to handle(), which then sends nothing.
    m_pending.push_back(std::move(pending));
    return std::nullopt;
}

// Called for each worker the core reports, whoever caused it. The workers of an apply are looked
// for first, and the apply is answered when its last one is gone from the set.
void OperationRequests::workerFinished(uint64_t worker) {
    if (m_apply && m_apply->workers.erase(worker) > 0) {
        if (m_apply->workers.empty()) {
            // Taken out of m_apply before the reply is called, so a request that arrives in answer
            // to it finds no apply in progress.
            const PendingApply apply = std::move(*m_apply);
            m_apply.reset();
            apply.reply(finishApply(apply));
        }
        return;
    }
    const auto it =
        std::find_if(m_pending.begin(), m_pending.end(),
                     [worker](const Pending& pending) { return pending.worker == worker; });
    // No request waits for this worker, so there is nobody to answer.
    if (it == m_pending.end())
        return;
    // Moved out and erased before the reply runs: a reply that led to another request could add to
    // m_pending and make the iterator invalid.
    const Pending pending = std::move(*it);
    m_pending.erase(it);
    pending.reply(finishedAnswer(pending));
}

// The record is looked up by its id: after a delete it no longer exists.
QJsonObject OperationRequests::finishedAnswer(const Pending& pending) {
    // Judges by the state of the list, not by what the worker reported: whether the row still
    // exists and which status it shows. It serves both commands that finished at once and those
    // that waited.
    const int row = m_core.rowOfId(pending.id);
    const std::string name = operationName(pending.number);
    if (pending.command == Command::Remove) {
        // For a removal the test is reversed: a row that is still there means that the operation
        // did not stop. On success the answer gives the number the request used, since the row
        // itself is gone.
        if (row >= 0)
            return rowAnswer(failure(name + " did not stop; it stays in the list"), row);
        QJsonObject answer = okAnswer();
        answer.insert(key("number"), pending.number);
        return saved(answer);
    }
    if (row < 0)
        return failure(name + " is no longer in the list");
    const RowStatus status = m_core.status(row);
    // The old operation could not be brought to a stop. After an edit this also means that the new
    // values are not in use, so the answer is a failure and nothing is saved.
    if (status == RowStatus::ErrorStopping)
        return rowAnswer(failure(name + (pending.command == Command::Edit
                                             ? " did not stop; the new values were not applied"
                                             : " did not stop")),
                         row);
    QJsonObject answer = rowAnswer(okAnswer(), row);
    // The new values are in the list even though the operation did not start with them, so this is
    // a success with a notice, and it is saved.
    if (status == RowStatus::ErrorStarting)
        answer.insert(key("notice"), text(name + " keeps the new values but did not start again: " +
                                          statusLabel(status, m_settings.language).toStdString()));
    return saved(answer);
}

} // namespace zavrin::control
