#include "app/operation_commands.h"

#include "app/main_window.h"
#include "app/main_window_texts.h"
#include "app/operation_rows.h"
#include "dialogs/operation_options_dialog.h"
#include "platform/clock.h"
#include "platform/thread_start.h"
#include "storage/app_settings.h"
#include "toolkit/toolkit.h"

#include <memory>
#include <set>

#include <QCoreApplication>
#include <QMetaObject>
#include <QTableWidget>

namespace zavrin {

namespace {

using toolkit::textFor;

constexpr int drainPollMs = 10;
const QString workersObjectName = QStringLiteral("zavrinCommandWorkers");

// What the commands of one window keep: the records that a worker holds, and how many workers
// run. It lives as a child of the window; when the window ends it waits for its workers while
// still carrying out their list requests, so that no worker reaches a window that is gone.
class CommandWorkers : public QObject {
public:
    explicit CommandWorkers(MainWindow& window) : QObject(&window), m_window(window) {
        setObjectName(workersObjectName);
        connect(&window, &QDialog::finished, this, [this] { drain(); });
    }

    static CommandWorkers& of(MainWindow& window) {
        auto* existing = window.findChild<QObject*>(workersObjectName, Qt::FindDirectChildrenOnly);
        if (auto* workers = dynamic_cast<CommandWorkers*>(existing))
            return *workers;
        return *new CommandWorkers(window);
    }

    // Window thread only.
    bool holds(const ForwardingOperation* record) const { return m_held.count(record) != 0; }
    void take(const ForwardingOperation* record) { m_held.insert(record); }
    void release(const ForwardingOperation* record) { m_held.erase(record); }

    int running() const { return m_running->load(); }

    // Starts `body` as a worker holding `record`; false (and nothing held) when no thread could
    // be started.
    bool start(const char* name, const ForwardingOperation* record, ThreadBody body) {
        take(record);
        m_running->fetch_add(1);
        EngineCounters* counters = &m_window.counters();
        counters->threadCount.fetch_add(1);
        const bool started =
            startThread(name, [body = std::move(body), running = m_running, counters]() mutable {
                body();
                counters->threadCount.fetch_sub(1);
                running->fetch_sub(1);
            });
        if (!started) {
            counters->threadCount.fetch_sub(1);
            m_running->fetch_sub(1);
            release(record);
        }
        return started;
    }

private:
    void drain() {
        while (m_running->load() > 0) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            sleepMs(drainPollMs);
        }
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }

    MainWindow& m_window;
    std::set<const ForwardingOperation*> m_held;
    // Workers lower the count as their very last act, so they share it.
    std::shared_ptr<std::atomic<int>> m_running = std::make_shared<std::atomic<int>>(0);
};

// Runs `action` on the window's thread and waits for it; false when it did not run.
template <typename Action> bool onWindowThread(MainWindow& window, Action action) {
    bool ran = false;
    QMetaObject::invokeMethod(
        &window,
        [&] {
            action();
            ran = true;
        },
        Qt::BlockingQueuedConnection);
    return ran;
}

void refuse(MainWindow& window, const TextPair& text) {
    toolkit::messageBox(&window, textFor(text, window.language()),
                        textFor(mainWindowText::notWhileStoppingTitle, window.language()),
                        toolkit::Buttons::Ok, toolkit::Icon::Error);
}

// The operation stands still while the row says "Stopping"; the commands that would interfere
// refuse it.
void markStopping(MainWindow& window, ForwardingOperation& record) {
    record.stopping.store(true);
    window.setRowStatus(&record, RowStatus::Stopping);
}

// A worker could not be started: the record is left as it was.
void unmarkStopping(MainWindow& window, ForwardingOperation& record) {
    record.stopping.store(false);
    window.setRowStatus(&record, record.running.load() ? RowStatus::Started : RowStatus::Stopped);
}

bool busy(MainWindow& window, const ForwardingOperation& record) {
    return record.stopping.load() || CommandWorkers::of(window).holds(&record);
}

void copyValues(ForwardingOperation& values, ForwardingOperation& record) {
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

// --- Workers ---------------------------------------------------------------------------------

void runEditWorker(MainWindow& window, ForwardingOperation& record,
                   std::unique_ptr<ForwardingOperation> values) {
    const bool wasRunning = record.running.load();
    record.stop();
    const RowStatus stopped = statusAfterStop(record);

    // The configuration is read on the window's thread (rows, sorting, saving), so it changes
    // there. The record stays held until the end, so no command gets it while it restarts.
    bool apply = false;
    onWindowThread(window, [&] {
        if (window.rowOf(&record) < 0) {
            CommandWorkers::of(window).release(&record);
            return;
        }
        window.setRowStatus(&record, stopped);
        if (record.running.load()) {
            CommandWorkers::of(window).release(&record);
            return;
        }
        copyValues(*values, record);
        apply = true;
    });
    if (!apply)
        return;

    RowStatus status = statusOfNewRow(record);
    if (wasRunning) {
        record.start();
        status = statusAfterStart(record);
    }
    onWindowThread(window, [&] {
        CommandWorkers::of(window).release(&record);
        const int row = window.rowOf(&record);
        if (row < 0)
            return;
        window.setRowStatus(&record, status);
        window.fillRow(row);
        window.updateButtons();
    });
}

void runDeleteWorker(MainWindow& window, ForwardingOperation& record) {
    record.stop();
    const RowStatus stopped = statusAfterStop(record);
    bool remove = false;
    onWindowThread(window, [&] {
        if (window.rowOf(&record) < 0) {
            CommandWorkers::of(window).release(&record);
            return;
        }
        window.setRowStatus(&record, stopped);
        remove = !record.running.load();
        if (!remove)
            CommandWorkers::of(window).release(&record);
    });
    if (!remove)
        return;
    // The window forgets every reference to the record (row, selection mark, status panel) and
    // updates its buttons in one step on its own thread; only then is the record destroyed, here.
    std::unique_ptr<ForwardingOperation> owned;
    onWindowThread(window, [&] {
        owned = window.removeRow(&record);
        CommandWorkers::of(window).release(&record);
        window.updateButtons();
    });
    owned.reset();
}

void runStopWorker(MainWindow& window, ForwardingOperation& record) {
    record.stop();
    const RowStatus stopped = statusAfterStop(record);
    SelectedCounters& selected = window.selectedCounters();
    if (selected.bytesPointAt(&record)) {
        selected.bytesFromConnectors.store(nullptr);
        selected.bytesFromRemote.store(nullptr);
        window.requestRateReset();
    }
    onWindowThread(window, [&] {
        CommandWorkers::of(window).release(&record);
        window.setRowStatus(&record, stopped);
    });
}

} // namespace

void newOperation(MainWindow& window) {
    auto record = std::make_unique<ForwardingOperation>();
    {
        dialogs::OperationOptionsDialog dialog(window.settings(),
                                               dialogs::OperationOptionsDialog::Mode::New, *record,
                                               *record, &window);
        if (dialog.exec() != QDialog::Accepted)
            return;
    }
    const RowStatus status = statusOfNewRow(*record);
    const int row = window.insertRowAtTop(std::move(record), status);
    if (row < 0)
        return;
    window.setSelectionMark(row);
    window.operationsList()->selectRow(row);
    window.updateButtons(row);
}

void editOperation(MainWindow& window) {
    ForwardingOperation* record = window.selectedRecord(MainWindow::SelectionCheck::WithMessage);
    if (!record)
        return;
    if (busy(window, *record)) {
        refuse(window, mainWindowText::notWhileEditing);
        return;
    }
    auto values = std::make_unique<ForwardingOperation>();
    {
        dialogs::OperationOptionsDialog dialog(window.settings(),
                                               dialogs::OperationOptionsDialog::Mode::Edit, *record,
                                               *values, &window);
        if (dialog.exec() != QDialog::Accepted)
            return;
    }
    markStopping(window, *record);
    const bool started = CommandWorkers::of(window).start(
        "zv-edit", record, [&window, record, values = std::move(values)]() mutable {
            runEditWorker(window, *record, std::move(values));
        });
    if (!started)
        unmarkStopping(window, *record);
}

void deleteOperation(MainWindow& window) {
    ForwardingOperation* record = window.selectedRecord(MainWindow::SelectionCheck::WithMessage);
    if (!record)
        return;
    if (busy(window, *record)) {
        refuse(window, mainWindowText::notWhileDeleting);
        return;
    }
    if (toolkit::messageBox(&window, textFor(mainWindowText::confirmDelete, window.language()),
                            textFor(mainWindowText::confirmDeleteTitle, window.language()),
                            toolkit::Buttons::YesNo, toolkit::Icon::Question) != toolkit::IDYES)
        return;
    markStopping(window, *record);
    if (!CommandWorkers::of(window).start("zv-delete", record,
                                          [&window, record] { runDeleteWorker(window, *record); }))
        unmarkStopping(window, *record);
}

void stopOperation(MainWindow& window) {
    ForwardingOperation* record = window.selectedRecord(MainWindow::SelectionCheck::WithMessage);
    if (!record || !record->running.load() || busy(window, *record))
        return;
    markStopping(window, *record);
    if (!CommandWorkers::of(window).start("zv-stop", record,
                                          [&window, record] { runStopWorker(window, *record); }))
        unmarkStopping(window, *record);
}

bool heldByCommandWorker(MainWindow& window, const ForwardingOperation& record) {
    return CommandWorkers::of(window).holds(&record);
}

int runningCommandWorkers(MainWindow& window) {
    return CommandWorkers::of(window).running();
}

} // namespace zavrin
