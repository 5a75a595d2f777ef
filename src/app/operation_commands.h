#pragma once

#include "app/operation_rows.h"
#include "logging/ui_language.h"
#include "platform/thread_body.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include <QObject>

class QWidget;

namespace zavrin {

class EventLog;
class OperationListModel;
struct AppSettings;
struct ForwardingOperation;
struct OperationConfig;
struct PanelInputs;

enum class OperationCommand { New, Edit, Delete, Start, Stop };

// Why a command left a record as it was.
enum class Refusal {
    None,             // the command acted
    NoItemSelected,   // no record given, or one that has no row in the list
    NotWhileStopping, // the record is stopping, or a worker or an open dialog still has it
    NotRunning,       // Stop of a record that does not run
    NoWorker,         // no worker thread could be started; the record stays as it was
};

// The message box a window shows for a refusal, owned by the window with an error icon and an
// OK button. None for the refusals that pass without a word: every refusal of Stop except
// NoItemSelected, and NoWorker.
struct RefusalMessage {
    TextPair title;
    TextPair text;
};
std::optional<RefusalMessage> refusalMessage(OperationCommand command, Refusal refusal);

struct CommandResult {
    Refusal refusal = Refusal::None;
    // The record's status word when the call returned, when it acted: Started or Error
    // starting for Start; Stopping for Edit, Delete and Stop, whose worker reports the rest
    // through the list.
    RowStatus status = RowStatus::Stopped;
    // Edit, Delete and Stop that acted: the worker's number, which workerFinished() names when
    // its last report is in. 0 otherwise.
    uint64_t worker = 0;

    bool acted() const { return refusal == Refusal::None; }
};

// New, Edit, Delete, Start and Stop on the operations of the main window's list, for the
// window's buttons and row menu and for any other caller on the window's thread. The window owns
// one and hands it what it works on: the list, the settings, the status panel's inputs and the
// event log.
//
// Each command is a window part and a core part. The window part (run...) asks what a person
// must be asked (the options dialog, the delete confirmation), calls the core part and shows
// a refusal as its message box, owned by the window. The core part (...Operation) takes the
// record and the values, changes the list, the record and the panel's inputs exactly as the
// window's command does, and returns what happened for the caller to show or print; it shows
// nothing. So the list, the refusals, the stopping flags and what the close sequence saves are
// the same whichever way a change came.
//
// Contract of the core parts:
// - Call them on the window's thread (the thread this object lives on), never from a worker.
//   They return at once, except startOperation, which blocks until the listener is up or has
//   failed.
// - A record is one the list shows (OperationListModel::recordAt); null or a record without a
//   row is refused with NoItemSelected. Records are compared with the list's, never followed
//   before they are found there.
// - Edit, Delete and Stop mark the record stopping, show "Stopping" and hand it to a worker
//   thread of its own; the worker stops it (which waits until its sessions have drained), then
//   finishes the command and reports through the list on the window's thread. Until that last
//   report the record is held: Edit, Delete and Start refuse it with NotWhileStopping and Stop
//   with NotWhileStopping as well (which the window passes over in silence).
// - A record whose options dialog or delete confirmation is open is held the same way, so that
//   a request arriving meanwhile cannot take it away under the dialog.
// - New's values are not checked here: they are the values the options dialog's OK stores, and
//   the dialog also writes the template for the next New, which addOperation does not.
// - The selection mark is the window's: addOperation does not move it (the window part marks
//   the new row), and a deleted row takes its mark with it.
class OperationCommands : public QObject {
    Q_OBJECT

public:
    // `owner` owns the dialogs and message boxes of the window parts.
    OperationCommands(QWidget& owner, OperationListModel& list, AppSettings& settings,
                      PanelInputs& panel, EventLog& eventLog);
    // Waits for workers still running (see waitForWorkers); the owner should have done so
    // while everything they report to was still whole.
    ~OperationCommands() override;

    // --- Window parts ---------------------------------------------------------------------
    // New: the options dialog for a record with its defaults; returns the record added, null
    // after Cancel (or when no row could be made).
    ForwardingOperation* runNew();
    // The options dialog for `record`'s values, then editOperation.
    void runEdit(ForwardingOperation* record);
    // "Are you sure?", then deleteOperation on Yes.
    void runDelete(ForwardingOperation* record);
    // startOperation under the wait cursor.
    void runStart(ForwardingOperation* record);
    void runStop(ForwardingOperation* record);

    // --- Core parts -----------------------------------------------------------------------
    // Takes a record holding the values and adds it at the top of the list, attached to the
    // application's counters and event log, not started, "Started" or "Stopped" by its
    // `running`. Returns its row (0), or -1 when none could be made (the record is destroyed).
    int addOperation(std::unique_ptr<ForwardingOperation> values);
    // Stops `record` on a worker, gives it the configuration `values` (both filter lists with
    // it), and starts it again when it was running. The row then shows "Started" or "Error
    // starting" (the new values are kept either way), or "Stopped".
    CommandResult editOperation(ForwardingOperation* record, OperationConfig values);
    // Stops `record` on a worker, then destroys it and removes its row; a record that still
    // runs after its stop stays, with "Error stopping".
    CommandResult deleteOperation(ForwardingOperation* record);
    // Starts `record` here (at once when it runs already), shows the result in its row and
    // moves the panel's rates to it.
    CommandResult startOperation(ForwardingOperation* record);
    // Stops `record` on a worker; the row then shows "Stopped" (or "Error stopping").
    CommandResult stopOperation(ForwardingOperation* record);

    // Attaches a record to the application's counters, event log, logging settings and
    // language, as every record is before its first start.
    void attach(ForwardingOperation& record);

    // Workers still running.
    int runningWorkers() const { return m_running->load(); }
    // Waits until every worker has made its last report, carrying out their list requests
    // meanwhile; the window does this before it ends, so no worker outlives it.
    void waitForWorkers();

signals:
    // On the window's thread, once the worker of that number has made its last report: the
    // record's row shows how the command ended (or, for a delete, is gone), and the record is no
    // longer held.
    void workerFinished(uint64_t worker);

private:
    class Hold;

    Refusal check(OperationCommand command, const ForwardingOperation* record) const;
    bool busy(const ForwardingOperation& record) const;
    void show(OperationCommand command, Refusal refusal);
    void markStopping(ForwardingOperation& record);
    void unmarkStopping(ForwardingOperation& record);
    CommandResult handToWorker(const char* name, ForwardingOperation& record, ThreadBody body);
    // Runs `action` on the window's thread and waits for it (workers only).
    void onWindowThread(const std::function<void()>& action);
    void hold(const ForwardingOperation* record);
    void release(const ForwardingOperation* record);

    void runEditWorker(ForwardingOperation& record, OperationConfig values);
    void runDeleteWorker(ForwardingOperation& record);
    void runStopWorker(ForwardingOperation& record);

    QWidget& m_owner;
    OperationListModel& m_list;
    AppSettings& m_settings;
    PanelInputs& m_panel;
    EventLog& m_eventLog;
    // Window thread only: the records a worker or an open dialog has.
    std::multiset<const ForwardingOperation*> m_held;
    // Workers lower the count as their very last act, so they share it.
    std::shared_ptr<std::atomic<int>> m_running = std::make_shared<std::atomic<int>>(0);
    // Window thread only.
    uint64_t m_lastWorker = 0;
};

} // namespace zavrin
