#pragma once

#include "control/control_protocol.h"
#include "control/control_server.h"
#include "control/operation_values.h"
#include "core/logging_change.h"
#include "core/operations.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>

namespace zavrin {

class EventLog;
class OperationRates;
struct AppSettings;
struct EngineCounters;

namespace control {

// The status word of a row ("Stopped", "Started", ...) as the list and the answers give it.
const TextPair& statusWord(RowStatus status);
// The protocol's name of a row's status ("stopped", "started", "stopping", "errorStopping",
// "errorStarting").
const char* rowStateName(RowStatus status);

// The answer of a change that went through but could not be saved: a notice says so, with the
// system's reason when there is one.
QJsonObject withUnsavedNotice(QJsonObject answer, const std::string& reason = {});

// The one dispatcher of zavrinctl's requests, for both ways they come: the control socket of a
// running program and a settings file on its own. Each request is carried out by the commands of
// the operations core, whose numbers are the rows (1 the top row), so that the refusals, the
// stopping marks and the rows are the window's whichever way a change came.
//
// Values go through the options dialog's checks, in the settings' language; new operations are
// added at the top and not started, the new-operation template is left alone. Edit, remove and
// stop are answered once their worker has finished, with the row as it then stands, so that a
// script's next command finds the operation settled. Every change that went through is saved at
// once through `save`, which makes the answer.
//
// The logging settings change as the logging dialog's OK changes them: its checks, in the
// settings' language, then the values applied at once.
//
// Without `Running` (a settings file on its own) start, stop, status, sessions and disconnect
// answer that no program runs, and answers name a row by its number alone.
class OperationRequests : public QObject {
public:
    using Reply = std::function<void(const QJsonObject& answer)>;
    // Saves the operations as the core holds them; returns the answer to give for `answer`.
    using SaveChange = std::function<QJsonObject(QJsonObject answer)>;

    // What only a running program has.
    struct Running {
        const EngineCounters* counters = nullptr;
        const OperationRates* rates = nullptr;
        // Whether the log file can be written, for status.
        const EventLog* log = nullptr;
    };

    OperationRequests(Operations& operations, AppSettings& settings, std::optional<Running> running,
                      SaveChange save, HostResolver resolver = {});

    // Called after a logging change was applied (the window restarts its flush timer then).
    void onLoggingApplied(std::function<void()> applied) { m_loggingApplied = std::move(applied); }
    // Called after an apply changed the miscellaneous settings (the window shows them then).
    void onSettingsApplied(std::function<void()> applied) {
        m_settingsApplied = std::move(applied);
    }

    // Answers `request` through `reply`, at once or when its worker has finished.
    void handle(const Request& request, const Reply& reply);
    // handle() as the control socket's server calls it.
    ControlServer::Handler handler();

    // Changes from now on are answered as not saved: the program's close saves them itself.
    void stopSaving() { m_savesStopped = true; }

    // Requests whose worker has not finished yet.
    int pendingReplies() const { return static_cast<int>(m_pending.size()) + (m_apply ? 1 : 0); }

private:
    struct Pending {
        uint64_t worker = 0;
        Command command = Command::List;
        int number = 0;
        OperationId id = 0;
        Reply reply;
    };

    QJsonObject list() const;
    QJsonObject exportAll(const Request& request) const;
    QJsonObject add(const Request& request);
    QJsonObject importAll(const Request& request);
    QJsonObject start(const Request& request);
    QJsonObject status() const;
    QJsonObject logWriting() const;
    QJsonObject sessions(const Request& request) const;
    QJsonObject disconnect(const Request& request);
    QJsonObject logging(const Request& request);
    // The logging dialog's checks of the settings `patch` would leave, and whether the log file
    // can be written; a refusal, or nothing with `values` the settings to apply (and a warning
    // where the file cannot be written by a program that does not run yet).
    std::optional<QJsonObject> checkLogging(const LoggingPatch& patch, LoggingValues* values,
                                            std::string* warning) const;
    std::optional<QJsonObject> apply(const Request& request, const Reply& reply);
    // Edit, remove and stop: an answer now when refused or done at once, else nothing and a
    // pending reply.
    std::optional<QJsonObject> edit(const Request& request, const Reply& reply);
    std::optional<QJsonObject> remove(const Request& request, const Reply& reply);
    std::optional<QJsonObject> stop(const Request& request, const Reply& reply);
    std::optional<QJsonObject> finishOrWait(const CommandResult& result, Command command,
                                            int number, OperationId id, const Reply& reply);

    // An apply whose edits and removals wait for their workers.
    // Records are named by their ids, so that one that went is never mistaken for a new one.
    struct PendingApply {
        std::set<uint64_t> workers;
        Reply reply;
        QJsonArray plan;
        // The record of each entry, in the list's order (0: none); what the rows are sorted by.
        std::vector<OperationId> entries;
        // Edited and removed records with their numbers before the apply.
        std::vector<std::pair<OperationId, int>> edited;
        std::vector<std::pair<OperationId, int>> removed;
        // Kept records the file marks stopped, with their numbers.
        std::vector<std::pair<OperationId, int>> stopped;
        // Each entry's running mark, where the file gives one.
        std::vector<std::optional<bool>> marks;
        std::string notices;
        // What could not be handed to a worker.
        std::string failures;
    };

    void workerFinished(uint64_t worker);
    QJsonObject finishedAnswer(const Pending& pending);
    QJsonObject finishApply(const PendingApply& apply);
    void notDone(PendingApply& apply, OperationCommand command, Refusal refused, int number) const;

    ForwardingOperation* recordOf(int number) const;
    // The number of the one row whose operation listens there.
    Result<int> numberOf(const Listener& listener) const;
    QJsonObject noOperation(int number) const;
    QJsonObject refusal(OperationCommand command, Refusal refusal, int number) const;
    QJsonObject rowAnswer(QJsonObject answer, int row) const;
    const char* stateOf(int row) const;
    QJsonObject saved(QJsonObject answer);

    Operations& m_core;
    AppSettings& m_settings;
    std::optional<Running> m_running;
    SaveChange m_save;
    bool m_savesStopped = false;
    HostResolver m_resolver;
    std::vector<Pending> m_pending;
    std::optional<PendingApply> m_apply;
    std::function<void()> m_loggingApplied;
    std::function<void()> m_settingsApplied;
};

// The save of a running program: `settings` as its window keeps them current and the core's
// rows, written to `path`; a change that could not be written says so in its answer.
OperationRequests::SaveChange saveToSettingsFile(Operations& core, const AppSettings& settings,
                                                 const std::string& path);

} // namespace control
} // namespace zavrin
