#pragma once

#include "app/operation_commands.h"
#include "control/control_server.h"
#include "control/operation_values.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QJsonObject>
#include <QObject>

namespace zavrin {

class OperationListModel;
class OperationRates;
struct AppSettings;
struct EngineCounters;

// The control socket's requests, carried out on the main window's thread through the window's
// own pieces: the operations list for the numbers (1 the top row) and what the rows show, the
// core parts of the operation commands for every change, so that the refusals, the stopping
// marks and the rows are the window's whichever way a change came.
//
// Values go through the options dialog's checks, in the settings' language; new operations are
// added at the top and not started, the new-operation template is left alone. Edit, remove and
// stop are answered once their worker has finished, with the row as it then stands, so that a
// script's next command finds the operation settled. Every change that went through is saved
// at once, the way the close sequence saves, so that a program ended without its close sequence
// (a killed service) keeps it.
class ControlRequests : public QObject {
public:
    // Saves the settings with the rows as they stand; false when the file could not be written.
    using SaveSettings = std::function<bool()>;

    ControlRequests(OperationListModel& list, OperationCommands& commands, AppSettings& settings,
                    const EngineCounters& counters, const OperationRates& rates, SaveSettings save,
                    control::HostResolver resolver = {});

    // Answers `request` through `reply`, at once or when its worker has finished.
    void handle(const control::Request& request, const control::ControlServer::Reply& reply);

    // Requests whose worker has not finished yet.
    int pendingReplies() const { return static_cast<int>(m_pending.size()); }

private:
    struct Pending {
        uint64_t worker = 0;
        control::Command command = control::Command::List;
        int number = 0;
        const ForwardingOperation* record = nullptr;
        control::ControlServer::Reply reply;
    };

    QJsonObject list() const;
    QJsonObject exportAll() const;
    QJsonObject add(const control::Request& request);
    QJsonObject importAll(const control::Request& request);
    QJsonObject start(const control::Request& request);
    QJsonObject status() const;
    QJsonObject sessions(const control::Request& request) const;
    QJsonObject disconnect(const control::Request& request);
    // Edit, remove and stop: an answer now when refused, else nothing and a pending reply.
    std::optional<QJsonObject> edit(const control::Request& request,
                                    const control::ControlServer::Reply& reply);
    std::optional<QJsonObject> remove(const control::Request& request,
                                      const control::ControlServer::Reply& reply);
    std::optional<QJsonObject> stop(const control::Request& request,
                                    const control::ControlServer::Reply& reply);

    void workerFinished(uint64_t worker);
    QJsonObject finishedAnswer(const Pending& pending);

    ForwardingOperation* recordOf(int number) const;
    QJsonObject noOperation(int number) const;
    QJsonObject refusal(OperationCommand command, Refusal refusal, int number) const;
    QJsonObject rowAnswer(QJsonObject answer, int row) const;
    // Saves after a change; the answer says so when the file could not be written.
    QJsonObject saved(QJsonObject answer);
    void addPending(uint64_t worker, control::Command command, int number,
                    const ForwardingOperation* record, const control::ControlServer::Reply& reply);

    OperationListModel& m_list;
    OperationCommands& m_commands;
    AppSettings& m_settings;
    const EngineCounters& m_counters;
    const OperationRates& m_rates;
    SaveSettings m_save;
    control::HostResolver m_resolver;
    std::vector<Pending> m_pending;
};

// The protocol's name of a row's status ("stopped", "started", "stopping", "errorStopping",
// "errorStarting").
const char* rowStateName(RowStatus status);

} // namespace zavrin
