#pragma once

#include "core/row_status.h"
#include "engine/forwarding_operation.h"
#include "platform/thread_body.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include <QObject>

class QTimer;

namespace zavrin {

enum class OperationCommand { New, Edit, Delete, Start, Stop };

// Whether an edited record runs afterwards: as it did before (the window's Edit), or as a whole
// configuration that is applied says.
enum class AfterEdit { RunAsBefore, Run, StayStopped };

// Why a command left a record as it was.
enum class Refusal {
    None,             // the command acted
    NoItemSelected,   // no record given, or one that has no row in the list
    NotWhileStopping, // the record is stopping, or a worker or an open dialog still has it
    NotRunning,       // Stop of a record that does not run
    NoWorker,         // no worker thread could be started; the record stays as it was
};

struct CommandResult {
    Refusal refusal = Refusal::None;
    // The record's status word when the call returned, when it acted: Started or Error
    // starting for Start; Stopping for Edit, Delete and Stop, whose worker reports the rest
    // through the rows. A store that runs nothing finishes Edit and Delete at once.
    RowStatus status = RowStatus::Stopped;
    // Edit, Delete and Stop handed to a worker: the worker's number, which workerFinished()
    // names when its last report is in. 0 otherwise.
    uint64_t worker = 0;

    bool acted() const { return refusal == Refusal::None; }
};

// The operations, in on-screen order (row 0 at the top), each with its status word, and the one
// implementation of New, Edit, Delete, Start and Stop on them. The main window's list shows it,
// and the window's buttons, the control socket and zavrinctl's file-only commands all change it
// through it, so the refusals, the stopping marks and what is saved are the same whichever way a
// change came.
//
// A store made with the application's engine references runs its records; one made without
// them (a settings file on its own) runs nothing: its records keep the running marks the file
// read, Edit and Delete act at once, since nothing needs stopping, and Start and Stop are
// refused with NotRunning.
//
// Contract of the commands:
// - Call them on the thread this object lives on, never from a worker. They return at once,
//   except startOperation, which blocks until the listener is up or has failed.
// - A record is one of the rows (recordAt); null or a record without a row is refused with
//   NoItemSelected. Records are compared with the rows', never followed before they are found
//   there.
// - Edit, Delete and Stop of a store that runs mark the record stopping, show "Stopping" and
//   hand it to a worker thread of its own; the worker stops it (which waits until its sessions
//   have drained), then finishes the command and reports on this object's thread. Until that
//   last report the record is held: Edit, Delete and Start refuse it with NotWhileStopping and
//   Stop with NotWhileStopping as well.
// - A record held by a caller (an open dialog about it) is refused the same way.
// - New's values are not checked here: the caller has checked them.
class Operations : public QObject {
    Q_OBJECT

public:
    // `engine` null members: a store that runs nothing.
    explicit Operations(EngineRefs engine = {}, QObject* parent = nullptr);
    // Waits for workers still running (see waitForWorkers); the owner should have done so
    // while everything they report to was still whole.
    ~Operations() override;

    // --- Rows -----------------------------------------------------------------------------
    int count() const { return static_cast<int>(m_rows.size()); }
    // The record of a row; null out of range.
    ForwardingOperation* recordAt(int row) const;
    // The row of a record; -1 when it has none.
    int rowOf(const ForwardingOperation* record) const;
    // The record of a row with this id; null when no row has it (any more).
    ForwardingOperation* recordWithId(OperationId id) const;
    // The row of the record with this id; -1 when no row has it.
    int rowOfId(OperationId id) const;
    // The status word of a row; Stopped out of range.
    RowStatus status(int row) const;
    // Whether the row is meant to run: in a store that runs its records, whether a command (or
    // the start of the program, or an apply) started it and no command stopped it since, even
    // when its start failed; in one that runs nothing, the running mark its record will be
    // saved with. A row meant to run whose start failed is waiting: see retryPeriodMs.
    bool wanted(int row) const;
    bool waiting(int row) const;
    // How often the rows that wait are tried again.
    static constexpr int retryPeriodMs = 5000;
    bool runsRecords() const { return m_engine.counters != nullptr; }

    // Takes a record and puts its row at the top with `status`. Returns the row (0), or -1 when
    // no row could be made; the record is then destroyed. A record without an id gets the next
    // one of this store.
    int insertAtTop(std::unique_ptr<ForwardingOperation> record, RowStatus status);
    // Removes the record's row and hands the record back; null when it has no row, or when it
    // has one but was gathered already (after gatherBottomUp()). Whoever else refers to the
    // record forgets it first.
    std::unique_ptr<ForwardingOperation> remove(const ForwardingOperation* record);
    // Sets the status word of the record's row; false when it has no row.
    bool setStatus(const ForwardingOperation* record, RowStatus status);
    // Reorders the rows by `before` (a strict weak order), keeping equal rows in their order.
    void sortRows(
        const std::function<bool(const ForwardingOperation*, const ForwardingOperation*)>& before);

    // The rows as a save writes them, bottom row first. In a store that runs its records, each
    // record's stored marks are set first, the running mark from whether it is meant to run
    // (so that a row whose start failed starts again next time); a store that runs nothing keeps
    // the marks the file read.
    std::vector<const ForwardingOperation*> savedRows();
    // At the owner's end: the records of the rows from the bottom up, handed to the caller. The
    // rows stay and go on referring to them, so the caller keeps them alive.
    OperationList gatherBottomUp();
    // The records this store owns now.
    const OperationList& ownedRecords() const { return m_owned; }

    // --- Commands -------------------------------------------------------------------------
    // Takes a record holding the values and adds it at the top, attached to the engine, not
    // started, "Started" or "Stopped" by its `running`. Returns its row (0), or -1 when none
    // could be made (the record is destroyed).
    int addOperation(std::unique_ptr<ForwardingOperation> values);
    // Stops `record` on a worker, gives it the configuration `values` (both filter lists with
    // it), and starts it again when it was running. The row then shows "Started" or "Error
    // starting" (the new values are kept either way), or "Stopped".
    CommandResult editOperation(ForwardingOperation* record, OperationConfig values,
                                AfterEdit after = AfterEdit::RunAsBefore);
    // Gives a running record the configuration `values` without stopping it, where the change
    // keeps its listener (changeableInPlace): its sessions go on, new ones get the new values.
    // Refused as Edit is; NotRunning where the change cannot be made in place (the caller edits).
    CommandResult changeInPlace(ForwardingOperation* record, const OperationConfig& values);
    // Stops `record` on a worker, then destroys it and removes its row; a record that still
    // runs after its stop stays, with "Error stopping".
    CommandResult deleteOperation(ForwardingOperation* record);
    // Starts `record` here (at once when it runs already) and shows the result in its row. The
    // row is meant to run from now on: a failed start is tried again every retryPeriodMs.
    CommandResult startOperation(ForwardingOperation* record);
    // Stops `record` on a worker; the row then shows "Stopped" (or "Error stopping"). The row is
    // no longer meant to run, also when it did not run (NotRunning).
    CommandResult stopOperation(ForwardingOperation* record);
    // What `command` would refuse of `record` now; None when it would act.
    Refusal check(OperationCommand command, const ForwardingOperation* record) const;

    // Attaches a record to the engine, as every record is before its first start.
    void attach(ForwardingOperation& record);

    // Keeps `record` from the commands for as long as the token lives (a dialog about it).
    class Hold {
    public:
        Hold(Operations& operations, const ForwardingOperation& record);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        Operations& m_operations;
        const ForwardingOperation* m_record;
    };

    // Workers still running.
    int runningWorkers() const { return m_running->load(); }
    // Waits until every worker has made its last report, carrying out their requests
    // meanwhile; the owner does this before it ends, so no worker outlives it.
    void waitForWorkers();

signals:
    // Observers of the rows, on this object's thread.
    void rowAboutToBeInserted(int row);
    void rowInserted(int row);
    void rowAboutToBeRemoved(int row);
    void rowRemoved(int row);
    void statusChanged(int row);
    // The configuration of a row's record changed (an edit was applied).
    void configurationChanged(int row);
    void rowsReordered();

    // A start returned on this object's thread: whoever shows the record's figures moves to it.
    void started(const ForwardingOperation* record);
    // A stop finished, emitted on the worker's own thread: connect directly.
    void stoppedOnWorker(const ForwardingOperation* record);
    // The record is about to be destroyed, on this object's thread: every reference goes now.
    void aboutToDestroy(const ForwardingOperation* record);

    // On this object's thread, once the worker of that number has made its last report: the
    // record's row shows how the command ended (or, for a delete, is gone), and the record is
    // no longer held.
    void workerFinished(uint64_t worker);

private:
    struct Row {
        ForwardingOperation* record = nullptr;
        RowStatus status = RowStatus::Stopped;
        bool wanted = false;
    };

    Row* rowRecord(const ForwardingOperation* record);
    void retryWaiting();

    bool busy(const ForwardingOperation& record) const;
    bool refresh(const ForwardingOperation* record);
    void markStopping(ForwardingOperation& record);
    void unmarkStopping(ForwardingOperation& record);
    CommandResult handToWorker(const char* name, ForwardingOperation& record, ThreadBody body);
    // Runs `action` on this object's thread and waits for it (workers only).
    void onOwnerThread(const std::function<void()>& action);
    void hold(const ForwardingOperation* record);
    void release(const ForwardingOperation* record);

    void runEditWorker(ForwardingOperation& record, OperationConfig values, AfterEdit after);
    void runDeleteWorker(ForwardingOperation& record);
    void runStopWorker(ForwardingOperation& record);

    EngineRefs m_engine;
    std::vector<Row> m_rows;
    OperationList m_owned;
    // Owner's thread only: the records a worker or a caller's Hold has.
    std::multiset<const ForwardingOperation*> m_held;
    // Workers lower the count as their very last act, so they share it.
    std::shared_ptr<std::atomic<int32_t>> m_running = std::make_shared<std::atomic<int32_t>>(0);
    // Owner's thread only.
    uint64_t m_lastWorker = 0;
    OperationId m_lastId = 0;
    QTimer* m_retry = nullptr;
};

} // namespace zavrin
