#include "core/operations.h"

#include "platform/clock.h"
#include "platform/count_token.h"
#include "platform/thread_start.h"

#include <algorithm>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

namespace zavrin {

namespace {

constexpr int drainPollMs = 10;

} // namespace

Operations::Operations(EngineRefs engine, QObject* parent) : QObject(parent), m_engine(engine) {
    if (!runsRecords())
        return;
    m_retry = new QTimer(this);
    m_retry->setInterval(retryPeriodMs);
    connect(m_retry, &QTimer::timeout, this, &Operations::retryWaiting);
    m_retry->start();
}

Operations::~Operations() {
    // The owner has waited already; this is for an owner that has not.
    if (runningWorkers() > 0)
        waitForWorkers();
}

void Operations::attach(ForwardingOperation& record) {
    if (runsRecords())
        record.attach(*m_engine.counters, *m_engine.eventLog, *m_engine.logging,
                      *m_engine.language);
}

void Operations::waitForWorkers() {
    while (m_running->load() > 0) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        sleepMs(drainPollMs);
    }
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// --- Rows -------------------------------------------------------------------------------------

ForwardingOperation* Operations::recordAt(int row) const {
    if (row < 0 || row >= count())
        return nullptr;
    return m_rows[static_cast<size_t>(row)].record;
}

int Operations::rowOf(const ForwardingOperation* record) const {
    if (!record)
        return -1;
    for (size_t row = 0; row < m_rows.size(); ++row)
        if (m_rows[row].record == record)
            return static_cast<int>(row);
    return -1;
}

ForwardingOperation* Operations::recordWithId(OperationId id) const {
    return recordAt(rowOfId(id));
}

int Operations::rowOfId(OperationId id) const {
    if (id == 0)
        return -1;
    for (size_t row = 0; row < m_rows.size(); ++row)
        if (m_rows[row].record->id == id)
            return static_cast<int>(row);
    return -1;
}

RowStatus Operations::status(int row) const {
    if (row < 0 || row >= count())
        return RowStatus::Stopped;
    return m_rows[static_cast<size_t>(row)].status;
}

bool Operations::wanted(int row) const {
    const ForwardingOperation* record = recordAt(row);
    if (!record)
        return false;
    return runsRecords() ? m_rows[static_cast<size_t>(row)].wanted : record->storedRunning;
}

bool Operations::waiting(int row) const {
    return runsRecords() && wanted(row) && status(row) == RowStatus::ErrorStarting;
}

Operations::Row* Operations::rowRecord(const ForwardingOperation* record) {
    const int row = rowOf(record);
    return row < 0 ? nullptr : &m_rows[static_cast<size_t>(row)];
}

// A row meant to run whose start failed (its address not up yet, its port briefly taken) starts
// by itself once it can. Its row shows "Error starting" until then, as after any failed start;
// the figures panel stays where it is.
void Operations::retryWaiting() {
    std::vector<ForwardingOperation*> waiting;
    for (const Row& row : m_rows)
        if (row.wanted && row.status == RowStatus::ErrorStarting && !row.record->running.load() &&
            !busy(*row.record))
            waiting.push_back(row.record);
    for (ForwardingOperation* record : waiting) {
        if (rowOf(record) < 0 || busy(*record))
            continue;
        record->start();
        const RowStatus status = statusAfterStart(*record);
        if (status != RowStatus::ErrorStarting)
            setStatus(record, status);
    }
}

int Operations::insertAtTop(std::unique_ptr<ForwardingOperation> record, RowStatus status) {
    if (!record)
        return -1;
    if (record->id == 0)
        record->id = ++m_lastId;
    emit rowAboutToBeInserted(0);
    m_rows.insert(m_rows.begin(), Row{record.get(), status, status == RowStatus::Started});
    m_owned.push_back(std::move(record));
    emit rowInserted(0);
    return 0;
}

std::unique_ptr<ForwardingOperation> Operations::remove(const ForwardingOperation* record) {
    const int row = rowOf(record);
    if (row < 0)
        return nullptr;
    emit rowAboutToBeRemoved(row);
    m_rows.erase(m_rows.begin() + row);
    emit rowRemoved(row);
    auto owned = std::find_if(m_owned.begin(), m_owned.end(), [record](const auto& candidate) {
        return candidate.get() == record;
    });
    if (owned == m_owned.end())
        return nullptr;
    std::unique_ptr<ForwardingOperation> taken = std::move(*owned);
    m_owned.erase(owned);
    return taken;
}

bool Operations::setStatus(const ForwardingOperation* record, RowStatus status) {
    const int row = rowOf(record);
    if (row < 0)
        return false;
    m_rows[static_cast<size_t>(row)].status = status;
    emit statusChanged(row);
    return true;
}

bool Operations::refresh(const ForwardingOperation* record) {
    const int row = rowOf(record);
    if (row < 0)
        return false;
    emit configurationChanged(row);
    return true;
}

void Operations::sortRows(
    const std::function<bool(const ForwardingOperation*, const ForwardingOperation*)>& before) {
    std::stable_sort(m_rows.begin(), m_rows.end(),
                     [&before](const Row& a, const Row& b) { return before(a.record, b.record); });
    emit rowsReordered();
}

OperationList Operations::gatherBottomUp() {
    OperationList gathered;
    for (auto row = m_rows.rbegin(); row != m_rows.rend(); ++row) {
        const ForwardingOperation* record = row->record;
        auto owned = std::find_if(m_owned.begin(), m_owned.end(), [record](const auto& candidate) {
            return candidate.get() == record;
        });
        if (owned == m_owned.end())
            break;
        gathered.push_back(std::move(*owned));
        m_owned.erase(owned);
    }
    return gathered;
}

std::vector<const ForwardingOperation*> Operations::savedRows() {
    std::vector<const ForwardingOperation*> rows;
    for (auto row = m_rows.rbegin(); row != m_rows.rend(); ++row) {
        ForwardingOperation& record = *row->record;
        if (runsRecords()) {
            record.storedRunning = row->wanted;
            record.storedStarting = record.starting.load();
        }
        rows.push_back(&record);
    }
    return rows;
}

// --- Checks and marks -------------------------------------------------------------------------

Operations::Hold::Hold(Operations& operations, const ForwardingOperation& record)
    : m_operations(operations), m_record(&record) {
    m_operations.hold(m_record);
}

Operations::Hold::~Hold() {
    m_operations.release(m_record);
}

void Operations::hold(const ForwardingOperation* record) {
    m_held.insert(record);
}

void Operations::release(const ForwardingOperation* record) {
    if (auto it = m_held.find(record); it != m_held.end())
        m_held.erase(it);
}

// A worker's stop may have returned (the record is no longer stopping) before the worker has
// reported; until then the record stays held, so that nothing runs it beside the worker.
bool Operations::busy(const ForwardingOperation& record) const {
    return record.stopping.load() || m_held.count(&record) != 0;
}

Refusal Operations::check(OperationCommand command, const ForwardingOperation* record) const {
    if (!record || rowOf(record) < 0)
        return Refusal::NoItemSelected;
    if (command == OperationCommand::Stop && !record->running.load())
        return Refusal::NotRunning;
    if (busy(*record))
        return Refusal::NotWhileStopping;
    return Refusal::None;
}

// The operation stands still while the row says "Stopping"; the commands that would interfere
// refuse it.
void Operations::markStopping(ForwardingOperation& record) {
    record.stopping.store(true);
    setStatus(&record, RowStatus::Stopping);
}

// A worker could not be started: the record is left as it was.
void Operations::unmarkStopping(ForwardingOperation& record) {
    record.stopping.store(false);
    setStatus(&record, record.running.load() ? RowStatus::Started : RowStatus::Stopped);
}

CommandResult Operations::handToWorker(const char* name, ForwardingOperation& record,
                                       ThreadBody body) {
    markStopping(record);
    hold(&record);
    const uint64_t worker = ++m_lastWorker;
    // A body that cannot start is destroyed in startThread, and its counts with it.
    const bool started =
        startThread(name, [this, worker, body = std::move(body), running = m_running,
                           counted = CountToken(*m_running),
                           thread = CountToken(m_engine.counters->threadCount)]() mutable {
            body();
            // Delivered before the owner's wait for its workers ends, which keeps this alive.
            QMetaObject::invokeMethod(
                this, [this, worker] { emit workerFinished(worker); }, Qt::QueuedConnection);
            thread.release();
            // The very last act: the owner's wait may end from here on.
            counted.release();
        });
    if (started)
        return {Refusal::None, RowStatus::Stopping, worker};
    release(&record);
    unmarkStopping(record);
    return {Refusal::NoWorker, RowStatus::Stopped};
}

void Operations::onOwnerThread(const std::function<void()>& action) {
    QMetaObject::invokeMethod(this, action, Qt::BlockingQueuedConnection);
}

// --- Commands ---------------------------------------------------------------------------------

int Operations::addOperation(std::unique_ptr<ForwardingOperation> values) {
    Q_ASSERT(QThread::currentThread() == thread());
    if (!values)
        return -1;
    attach(*values);
    const RowStatus status = statusOfNewRow(*values);
    return insertAtTop(std::move(values), status);
}

CommandResult Operations::editOperation(ForwardingOperation* record, OperationConfig values,
                                        AfterEdit after) {
    Q_ASSERT(QThread::currentThread() == thread());
    if (const Refusal refusal = check(OperationCommand::Edit, record); refusal != Refusal::None)
        return {refusal};
    if (!runsRecords()) {
        // Nothing runs here, so nothing needs stopping; a stored running mark stays.
        record->config() = std::move(values);
        refresh(record);
        return {Refusal::None, status(rowOf(record))};
    }
    // A row meant to run that waits for its start runs after the edit, as one that ran does.
    Row& row = *rowRecord(record);
    if (after == AfterEdit::RunAsBefore && row.wanted)
        after = AfterEdit::Run;
    if (after != AfterEdit::RunAsBefore)
        row.wanted = after == AfterEdit::Run;
    return handToWorker("zv-edit", *record,
                        [this, record, after, values = std::move(values)]() mutable {
                            runEditWorker(*record, std::move(values), after);
                        });
}

CommandResult Operations::changeInPlace(ForwardingOperation* record,
                                        const OperationConfig& values) {
    Q_ASSERT(QThread::currentThread() == thread());
    if (const Refusal refusal = check(OperationCommand::Edit, record); refusal != Refusal::None)
        return {refusal};
    if (!runsRecords() || !record->running.load() || !changeableInPlace(record->config(), values))
        return {Refusal::NotRunning};
    // Only what differs may be written: the engine threads go on reading the listener's fields
    // (protocol, address, port, ICMP relay) from the record, and the rest through `live`.
    OperationConfig& config = record->config();
    config.localInterfaceText = values.localInterfaceText;
    config.remoteHost = values.remoteHost;
    config.remotePort = values.remotePort;
    config.maxSessions = values.maxSessions;
    config.bounce = values.bounce;
    config.udpTimeoutMs = values.udpTimeoutMs;
    config.applyFilters = values.applyFilters;
    config.allowList = values.allowList;
    config.blockList = values.blockList;
    record->live.set(config);
    refresh(record);
    return {Refusal::None, status(rowOf(record))};
}

CommandResult Operations::deleteOperation(ForwardingOperation* record) {
    Q_ASSERT(QThread::currentThread() == thread());
    if (const Refusal refusal = check(OperationCommand::Delete, record); refusal != Refusal::None)
        return {refusal};
    if (!runsRecords()) {
        emit aboutToDestroy(record);
        remove(record).reset();
        return {Refusal::None};
    }
    return handToWorker("zv-delete", *record, [this, record] { runDeleteWorker(*record); });
}

CommandResult Operations::stopOperation(ForwardingOperation* record) {
    Q_ASSERT(QThread::currentThread() == thread());
    const Refusal refusal = check(OperationCommand::Stop, record);
    if (Row* row = rowRecord(record); row && refusal != Refusal::NotWhileStopping)
        row->wanted = false;
    if (refusal != Refusal::None)
        return {refusal};
    // A store that runs nothing has only stored marks: nothing of it runs.
    if (!runsRecords())
        return {Refusal::NotRunning};
    return handToWorker("zv-stop", *record, [this, record] { runStopWorker(*record); });
}

CommandResult Operations::startOperation(ForwardingOperation* record) {
    Q_ASSERT(QThread::currentThread() == thread());
    if (const Refusal refusal = check(OperationCommand::Start, record); refusal != Refusal::None)
        return {refusal};
    if (!runsRecords())
        return {Refusal::NotRunning};
    rowRecord(record)->wanted = true;
    record->start();
    const RowStatus status = statusAfterStart(*record);
    setStatus(record, status);
    emit started(record);
    return {Refusal::None, status};
}

// --- Workers ----------------------------------------------------------------------------------

void Operations::runEditWorker(ForwardingOperation& record, OperationConfig values,
                               AfterEdit after) {
    const bool wasRunning =
        after == AfterEdit::RunAsBefore ? record.running.load() : after == AfterEdit::Run;
    record.stop();
    const RowStatus stopped = statusAfterStop(record);

    // The configuration is read on the owner's thread (rows, sorting, saving), so it changes
    // there. The record stays held until the end, so no command gets it while it restarts.
    bool apply = false;
    onOwnerThread([&] {
        if (!setStatus(&record, stopped) || record.running.load()) {
            release(&record);
            return;
        }
        record.config() = std::move(values);
        apply = true;
    });
    if (!apply)
        return;

    RowStatus status = statusOfNewRow(record);
    if (wasRunning) {
        record.start();
        status = statusAfterStart(record);
    }
    onOwnerThread([&] {
        release(&record);
        if (setStatus(&record, status))
            refresh(&record);
    });
}

void Operations::runDeleteWorker(ForwardingOperation& record) {
    record.stop();
    const RowStatus stopped = statusAfterStop(record);
    bool removing = false;
    onOwnerThread([&] {
        if (!setStatus(&record, stopped)) {
            release(&record);
            return;
        }
        removing = !record.running.load();
        if (!removing)
            release(&record);
    });
    if (!removing)
        return;
    // Every reference to the record (row, figures shown, selection) goes in one step on the
    // owner's thread; only then is the record destroyed, here.
    std::unique_ptr<ForwardingOperation> owned;
    onOwnerThread([&] {
        emit aboutToDestroy(&record);
        owned = remove(&record);
        release(&record);
    });
    owned.reset();
}

void Operations::runStopWorker(ForwardingOperation& record) {
    record.stop();
    const RowStatus stopped = statusAfterStop(record);
    emit stoppedOnWorker(&record);
    onOwnerThread([&] {
        release(&record);
        setStatus(&record, stopped);
    });
}

} // namespace zavrin
