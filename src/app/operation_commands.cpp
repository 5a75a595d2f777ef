#include "app/operation_commands.h"

#include "app/main_window_texts.h"
#include "app/operation_list_model.h"
#include "app/status_panel.h"
#include "dialogs/operation_options_dialog.h"
#include "engine/forwarding_operation.h"
#include "platform/clock.h"
#include "platform/thread_start.h"
#include "storage/app_settings.h"
#include "toolkit/toolkit.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QWidget>

namespace zavrin {

namespace {

using toolkit::textFor;

constexpr int drainPollMs = 10;

// Everything an edit changes: the configuration and both filter lists. The values record does
// not keep its lists.
void copyConfiguration(ForwardingOperation& values, ForwardingOperation& record) {
    record.localPort = values.localPort;
    record.localAddress = values.localAddress;
    record.remotePort = values.remotePort;
    record.remoteHost = values.remoteHost;
    record.protocol = values.protocol;
    record.maxSessions = values.maxSessions;
    record.localInterfaceText = values.localInterfaceText;
    record.bounce = values.bounce;
    record.udpTimeoutMs = values.udpTimeoutMs;
    record.forwardIcmp = values.forwardIcmp;
    record.applyFilters = values.applyFilters;
    record.allowList = std::move(values.allowList);
    record.blockList = std::move(values.blockList);
}

} // namespace

std::optional<RefusalMessage> refusalMessage(OperationCommand command, Refusal refusal) {
    using namespace mainWindowText;
    switch (refusal) {
    case Refusal::NoItemSelected:
        return RefusalMessage{noItemSelectedTitle, noItemSelected};
    case Refusal::NotWhileStopping:
        switch (command) {
        case OperationCommand::Edit:
            return RefusalMessage{notWhileStoppingTitle, notWhileEditing};
        case OperationCommand::Delete:
            return RefusalMessage{notWhileStoppingTitle, notWhileDeleting};
        case OperationCommand::Start:
            return RefusalMessage{notWhileStoppingTitle, notWhileStarting};
        case OperationCommand::New:
        case OperationCommand::Stop:
            return std::nullopt;
        }
        return std::nullopt;
    case Refusal::None:
    case Refusal::NotRunning:
    case Refusal::NoWorker:
        return std::nullopt;
    }
    return std::nullopt;
}

// A record held for as long as a dialog about it is open.
class OperationCommands::Hold {
public:
    Hold(OperationCommands& commands, const ForwardingOperation& record)
        : m_commands(commands), m_record(&record) {
        m_commands.hold(m_record);
    }
    ~Hold() { m_commands.release(m_record); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    OperationCommands& m_commands;
    const ForwardingOperation* m_record;
};

OperationCommands::OperationCommands(QWidget& owner, OperationListModel& list,
                                     AppSettings& settings, PanelInputs& panel, EventLog& eventLog)
    : m_owner(owner), m_list(list), m_settings(settings), m_panel(panel), m_eventLog(eventLog) {}

OperationCommands::~OperationCommands() {
    // The window has waited already; this is for an owner that has not.
    if (runningWorkers() > 0)
        waitForWorkers();
}

void OperationCommands::attach(ForwardingOperation& record) {
    record.attach(m_panel.counters, m_eventLog, m_settings.logging, m_settings.language);
}

void OperationCommands::waitForWorkers() {
    while (m_running->load() > 0) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        sleepMs(drainPollMs);
    }
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// --- Checks and marks -------------------------------------------------------------------------

void OperationCommands::hold(const ForwardingOperation* record) {
    m_held.insert(record);
}

void OperationCommands::release(const ForwardingOperation* record) {
    if (auto it = m_held.find(record); it != m_held.end())
        m_held.erase(it);
}

// A worker's stop may have returned (the record is no longer stopping) before the worker has
// reported; until then the record stays held, so that nothing runs it beside the worker.
bool OperationCommands::busy(const ForwardingOperation& record) const {
    return record.stopping.load() || m_held.count(&record) != 0;
}

Refusal OperationCommands::check(OperationCommand command,
                                 const ForwardingOperation* record) const {
    if (!record || m_list.rowOf(record) < 0)
        return Refusal::NoItemSelected;
    if (command == OperationCommand::Stop && !record->running.load())
        return Refusal::NotRunning;
    if (busy(*record))
        return Refusal::NotWhileStopping;
    return Refusal::None;
}

void OperationCommands::show(OperationCommand command, Refusal refusal) {
    const std::optional<RefusalMessage> message = refusalMessage(command, refusal);
    if (!message)
        return;
    toolkit::messageBox(&m_owner, textFor(message->text, m_settings.language),
                        textFor(message->title, m_settings.language), toolkit::Buttons::Ok,
                        toolkit::Icon::Error);
}

// The operation stands still while the row says "Stopping"; the commands that would interfere
// refuse it.
void OperationCommands::markStopping(ForwardingOperation& record) {
    record.stopping.store(true);
    m_list.setStatus(&record, RowStatus::Stopping);
}

// A worker could not be started: the record is left as it was.
void OperationCommands::unmarkStopping(ForwardingOperation& record) {
    record.stopping.store(false);
    m_list.setStatus(&record, record.running.load() ? RowStatus::Started : RowStatus::Stopped);
}

CommandResult OperationCommands::handToWorker(const char* name, ForwardingOperation& record,
                                              ThreadBody body) {
    markStopping(record);
    hold(&record);
    m_running->fetch_add(1);
    std::atomic<int32_t>& threads = m_panel.counters.threadCount;
    threads.fetch_add(1);
    const uint64_t worker = ++m_lastWorker;
    const bool started = startThread(
        name, [this, worker, body = std::move(body), running = m_running, &threads]() mutable {
            body();
            // Delivered before the window's wait for its workers ends, which keeps this alive.
            QMetaObject::invokeMethod(
                this, [this, worker] { emit workerFinished(worker); }, Qt::QueuedConnection);
            threads.fetch_sub(1);
            running->fetch_sub(1);
        });
    if (started)
        return {Refusal::None, RowStatus::Stopping, worker};
    threads.fetch_sub(1);
    m_running->fetch_sub(1);
    release(&record);
    unmarkStopping(record);
    return {Refusal::NoWorker, RowStatus::Stopped};
}

void OperationCommands::onWindowThread(const std::function<void()>& action) {
    QMetaObject::invokeMethod(this, action, Qt::BlockingQueuedConnection);
}

// --- Core parts -------------------------------------------------------------------------------

int OperationCommands::addOperation(std::unique_ptr<ForwardingOperation> values) {
    Q_ASSERT(QThread::currentThread() == thread());
    if (!values)
        return -1;
    attach(*values);
    const RowStatus status = statusOfNewRow(*values);
    return m_list.insertAtTop(std::move(values), status);
}

CommandResult OperationCommands::editOperation(ForwardingOperation* record,
                                               std::unique_ptr<ForwardingOperation> values) {
    Q_ASSERT(QThread::currentThread() == thread());
    Q_ASSERT(values);
    if (const Refusal refusal = check(OperationCommand::Edit, record); refusal != Refusal::None)
        return {refusal};
    // Nothing to apply: as if there were no record to apply it to.
    if (!values)
        return {Refusal::NoItemSelected};
    return handToWorker("zv-edit", *record, [this, record, values = std::move(values)]() mutable {
        runEditWorker(*record, std::move(values));
    });
}

CommandResult OperationCommands::deleteOperation(ForwardingOperation* record) {
    Q_ASSERT(QThread::currentThread() == thread());
    if (const Refusal refusal = check(OperationCommand::Delete, record); refusal != Refusal::None)
        return {refusal};
    return handToWorker("zv-delete", *record, [this, record] { runDeleteWorker(*record); });
}

CommandResult OperationCommands::stopOperation(ForwardingOperation* record) {
    Q_ASSERT(QThread::currentThread() == thread());
    if (const Refusal refusal = check(OperationCommand::Stop, record); refusal != Refusal::None)
        return {refusal};
    return handToWorker("zv-stop", *record, [this, record] { runStopWorker(*record); });
}

CommandResult OperationCommands::startOperation(ForwardingOperation* record) {
    Q_ASSERT(QThread::currentThread() == thread());
    if (const Refusal refusal = check(OperationCommand::Start, record); refusal != Refusal::None)
        return {refusal};
    record->start();
    const RowStatus status = statusAfterStart(*record);
    m_list.setStatus(record, status);
    // The panel shows the marked row's operation alone: a start from elsewhere (zavrinctl) of
    // another operation leaves it, or it would mix that one's bytes and rates with these counts.
    if (m_list.markedRecord() == record) {
        m_panel.selected.pointAt(*record);
        m_panel.requestRateReset();
    }
    return {Refusal::None, status};
}

// --- Window parts -----------------------------------------------------------------------------

ForwardingOperation* OperationCommands::runNew() {
    auto record = std::make_unique<ForwardingOperation>();
    {
        dialogs::OperationOptionsDialog dialog(
            m_settings, dialogs::OperationOptionsDialog::Mode::New, *record, *record, &m_owner);
        if (dialog.exec() != QDialog::Accepted)
            return nullptr;
    }
    ForwardingOperation* added = record.get();
    return addOperation(std::move(record)) < 0 ? nullptr : added;
}

void OperationCommands::runEdit(ForwardingOperation* record) {
    if (const Refusal refusal = check(OperationCommand::Edit, record); refusal != Refusal::None) {
        show(OperationCommand::Edit, refusal);
        return;
    }
    auto values = std::make_unique<ForwardingOperation>();
    {
        const Hold held(*this, *record);
        dialogs::OperationOptionsDialog dialog(
            m_settings, dialogs::OperationOptionsDialog::Mode::Edit, *record, *values, &m_owner);
        if (dialog.exec() != QDialog::Accepted)
            return;
    }
    show(OperationCommand::Edit, editOperation(record, std::move(values)).refusal);
}

void OperationCommands::runDelete(ForwardingOperation* record) {
    if (const Refusal refusal = check(OperationCommand::Delete, record); refusal != Refusal::None) {
        show(OperationCommand::Delete, refusal);
        return;
    }
    {
        const Hold held(*this, *record);
        const UiLanguage language = m_settings.language;
        if (toolkit::messageBox(&m_owner, textFor(mainWindowText::confirmDelete, language),
                                textFor(mainWindowText::confirmDeleteTitle, language),
                                toolkit::Buttons::YesNo, toolkit::Icon::Question) != toolkit::IDYES)
            return;
    }
    show(OperationCommand::Delete, deleteOperation(record).refusal);
}

void OperationCommands::runStart(ForwardingOperation* record) {
    CommandResult result;
    {
        toolkit::WaitCursor wait;
        result = startOperation(record);
    }
    show(OperationCommand::Start, result.refusal);
}

void OperationCommands::runStop(ForwardingOperation* record) {
    show(OperationCommand::Stop, stopOperation(record).refusal);
}

// --- Workers ----------------------------------------------------------------------------------

void OperationCommands::runEditWorker(ForwardingOperation& record,
                                      std::unique_ptr<ForwardingOperation> values) {
    const bool wasRunning = record.running.load();
    record.stop();
    const RowStatus stopped = statusAfterStop(record);

    // The configuration is read on the window's thread (rows, sorting, saving), so it changes
    // there. The record stays held until the end, so no command gets it while it restarts.
    bool apply = false;
    onWindowThread([&] {
        if (!m_list.setStatus(&record, stopped) || record.running.load()) {
            release(&record);
            return;
        }
        copyConfiguration(*values, record);
        apply = true;
    });
    if (!apply)
        return;

    RowStatus status = statusOfNewRow(record);
    if (wasRunning) {
        record.start();
        status = statusAfterStart(record);
    }
    onWindowThread([&] {
        release(&record);
        if (m_list.setStatus(&record, status))
            m_list.refresh(&record);
    });
}

void OperationCommands::runDeleteWorker(ForwardingOperation& record) {
    record.stop();
    const RowStatus stopped = statusAfterStop(record);
    bool remove = false;
    onWindowThread([&] {
        if (!m_list.setStatus(&record, stopped)) {
            release(&record);
            return;
        }
        remove = !record.running.load();
        if (!remove)
            release(&record);
    });
    if (!remove)
        return;
    // The panel and the list forget every reference to the record (row, selection mark,
    // figures) in one step on the window's thread; only then is the record destroyed, here.
    std::unique_ptr<ForwardingOperation> owned;
    onWindowThread([&] {
        SelectedCounters& selected = m_panel.selected;
        if (selected.threadCount.load() == &record.threadCount || selected.bytesPointAt(&record)) {
            selected.clear();
            m_panel.requestRateReset();
        }
        owned = m_list.remove(&record);
        release(&record);
    });
    owned.reset();
}

void OperationCommands::runStopWorker(ForwardingOperation& record) {
    record.stop();
    const RowStatus stopped = statusAfterStop(record);
    SelectedCounters& selected = m_panel.selected;
    if (selected.bytesPointAt(&record)) {
        selected.bytesFromConnectors.store(nullptr);
        selected.bytesFromRemote.store(nullptr);
        m_panel.requestRateReset();
    }
    onWindowThread([&] {
        release(&record);
        m_list.setStatus(&record, stopped);
    });
}

} // namespace zavrin
