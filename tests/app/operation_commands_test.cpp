#include "app/main_window_fixture.h"
#include "app/main_window_menus.h"
#include "app/operation_commands.h"
#include "app/status_panel.h"
#include "dialogs/logging_settings_dialog.h"
#include "dialogs/misc_settings_dialog.h"
#include "dialogs/operation_options_dialog.h"
#include "gui_support/modal_answerer.h"
#include "support/engine_support.h"

#include <atomic>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace zavrin;
using namespace zavrin::test;
using dialogs::OperationOptionsDialog;

namespace {

QString label(MainWindow& window, int id) {
    return window.statusPanel().valueLabel(id)->text();
}

struct Buttons {
    bool edit, remove, start, stop;
    bool operator==(const Buttons&) const = default;
};

Buttons buttonsOf(MainWindow& window) {
    return {window.button(commandEdit)->isEnabled(), window.button(commandDelete)->isEnabled(),
            window.button(commandStart)->isEnabled(), window.button(commandStop)->isEnabled()};
}

// Fills the options dialog that opens next with these ports and a loopback remote host, then
// presses OK (or Cancel).
void answerOptions(ModalAnswerer& answerer, uint16_t localPort, uint16_t remotePort,
                   bool ok = true) {
    answerer.onNextModal([=](QWidget* modal) {
        auto* dialog = qobject_cast<OperationOptionsDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->localPortBox()->setText(QString::number(localPort));
        dialog->remotePortBox()->setText(QString::number(remotePort));
        dialog->remoteHostBox()->setText(QStringLiteral("127.0.0.1"));
        (ok ? dialog->okButton() : dialog->cancelButton())->click();
    });
}

// A session setup of the operation in progress (as far as its counts tell), which its stop waits
// for; the engine's own setups are ended by the stop at once.
class PendingSetup {
public:
    explicit PendingSetup(std::atomic<int32_t>& setupsInProgress) : m_setups(setupsInProgress) {
        m_setups.fetch_add(1);
    }
    ~PendingSetup() { end(); }
    PendingSetup(const PendingSetup&) = delete;
    PendingSetup& operator=(const PendingSetup&) = delete;
    void end() {
        if (!m_ended)
            m_setups.fetch_sub(1);
        m_ended = true;
    }

private:
    std::atomic<int32_t>& m_setups;
    bool m_ended = false;
};

class OperationCommandsTest : public MainWindowTest {
protected:
    void TearDown() override {
        if (window) {
            EXPECT_TRUE(processEventsUntil([&] { return window->core().runningWorkers() == 0; }));
        }
        MainWindowTest::TearDown();
    }

    ForwardingOperation& startRow(int row) {
        list().selectRow(row);
        window->button(commandStart)->click();
        EXPECT_EQ(cell(row, 0), QStringLiteral("Started"));
        return *recordAt(row);
    }
};

TEST_F(OperationCommandsTest, NewThenOkAddsAStoppedRowAtTheTopMarkedAsTheSelection) {
    store({{protocolTcp, loopback(), 100, "127.0.0.1", 80, false, false}});
    open();
    window->show();
    ModalAnswerer answerer;
    answerOptions(answerer, 4321, 22);
    window->button(commandNew)->click();
    ASSERT_EQ(rows(), 2);
    EXPECT_EQ(cell(0, 0), QStringLiteral("Stopped"));
    EXPECT_EQ(cell(0, 3), QStringLiteral("4321"));
    EXPECT_EQ(cell(1, 3), QStringLiteral("100"));
    EXPECT_EQ(selectionMark(), 0);
    EXPECT_EQ(buttonsOf(*window), (Buttons{true, true, true, false}));
    ForwardingOperation* record = recordAt(0);
    ASSERT_NE(record, nullptr);
    EXPECT_FALSE(record->running.load());
    EXPECT_EQ(record->refs.counters, &window->panelInputs().counters);

    // New then Cancel leaves the list as it is.
    answerOptions(answerer, 5555, 22, false);
    window->button(commandNew)->click();
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(settings.newLocalPort, 4321);
}

TEST_F(OperationCommandsTest, CommandsWithoutASelectionSayNoItemSelected) {
    open();
    window->show();
    ModalAnswerer answerer;
    answerer.answerMessageBoxes({QStringLiteral("OK")});
    for (int command : {commandEdit, commandDelete, commandStop})
        window->runCommand(command);
    ASSERT_EQ(answerer.boxesSeen(), 3);
    for (const QString& title : answerer.titles())
        EXPECT_EQ(title, QStringLiteral("No item selected"));
}

TEST_F(OperationCommandsTest, DeleteOfARunningOperationStaysStoppingUntilItDrainsThenGoes) {
    EchoServer remote;
    store({{protocolTcp, loopback(), 0, "127.0.0.1", remote.port(), false, false}});
    open();
    window->show();
    const QString zeroRate = label(*window, StatusPanel::rateFromClient);
    ForwardingOperation& record = startRow(0);
    Socket client = connectTcp(listenPort(record));
    ASSERT_TRUE(client.valid());
    ASSERT_TRUE(processEventsUntil([&] { return record.activeSessions.load() == 1; }));

    // A session setup of its own in progress keeps the stop waiting.
    PendingSetup setup(record.setupsInProgress);
    ModalAnswerer answerer;
    answerer.answerMessageBoxes({QStringLiteral("Yes")});
    window->button(commandDelete)->click();
    ASSERT_EQ(answerer.boxesSeen(), 1);
    EXPECT_EQ(answerer.titles().front(), QStringLiteral("Are you sure?"));
    EXPECT_EQ(cell(0, 0), QStringLiteral("Stopping"));
    processEventsFor(100);
    EXPECT_EQ(cell(0, 0), QStringLiteral("Stopping"));

    answerer.answerMessageBoxes({QStringLiteral("OK")});
    window->button(commandEdit)->click();
    window->runCommand(commandDelete);
    window->runCommand(commandStart);
    window->runCommand(commandStop); // ignored without a word
    // The confirmation, then one refusal each.
    ASSERT_EQ(answerer.boxesSeen(), 4);
    EXPECT_EQ(answerer.texts()[1],
              QStringLiteral("You may not edit this item while it is stopping."));
    EXPECT_EQ(answerer.texts()[2],
              QStringLiteral("You may not delete this item while it is stopping."));
    EXPECT_EQ(answerer.texts()[3],
              QStringLiteral("You may not start this item while it is stopping."));
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(answerer.titles()[i], QStringLiteral("Not while stopping"));
    EXPECT_EQ(rows(), 1);

    setup.end();
    ASSERT_TRUE(processEventsUntil([&] { return rows() == 0; }));
    EXPECT_TRUE(peerClosed(client));
    // The only row is gone: no command has a record, the rates read zero again.
    EXPECT_EQ(buttonsOf(*window), (Buttons{false, false, false, false}));
    EXPECT_EQ(selectionMark(), -1);
    EXPECT_TRUE(processEventsUntil([&] {
        return label(*window, StatusPanel::rateFromClient) == zeroRate &&
               label(*window, StatusPanel::rateFromServer) == zeroRate;
    }));
    EXPECT_TRUE(processEventsUntil([&] { return window->core().runningWorkers() == 0; }));
    // The two interface threads and the log writer remain.
    EXPECT_EQ(window->panelInputs().counters.threadCount.load(), 3);
}

TEST_F(OperationCommandsTest, DeleteAnsweredNoKeepsTheRow) {
    store({{protocolTcp, loopback(), 100, "127.0.0.1", 80, false, false}});
    open();
    window->show();
    list().selectRow(0);
    ModalAnswerer answerer;
    answerer.answerMessageBoxes({QStringLiteral("No")});
    window->button(commandDelete)->click();
    EXPECT_EQ(answerer.boxesSeen(), 1);
    processEventsFor(50);
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(cell(0, 0), QStringLiteral("Stopped"));
}

TEST_F(OperationCommandsTest, DeleteOfAStoppedRowKeepsTheOtherSelectable) {
    store({{protocolTcp, loopback(), 100, "127.0.0.1", 80, false, false},
           {protocolTcp, loopback(), 200, "127.0.0.1", 80, false, false}});
    open();
    window->show();
    list().selectRow(0); // port 200
    ModalAnswerer answerer;
    answerer.answerMessageBoxes({QStringLiteral("Yes")});
    window->button(commandDelete)->click();
    ASSERT_TRUE(processEventsUntil([&] { return rows() == 1; }));
    EXPECT_EQ(cell(0, 3), QStringLiteral("100"));
    list().selectRow(0);
    EXPECT_EQ(buttonsOf(*window), (Buttons{true, true, true, false}));
}

TEST_F(OperationCommandsTest, StopShowsStoppingThenStoppedAndIgnoresAStoppedOperation) {
    store({{protocolTcp, loopback(), 0, "127.0.0.1", 80, false, false}});
    open();
    window->show();
    list().selectRow(0);
    ModalAnswerer answerer;
    answerer.answerMessageBoxes({QStringLiteral("OK")});
    window->button(commandStop)->click(); // disabled for a stopped row: nothing happens
    window->runCommand(commandStop);
    EXPECT_EQ(cell(0, 0), QStringLiteral("Stopped"));
    EXPECT_EQ(window->core().runningWorkers(), 0);

    ForwardingOperation& record = startRow(0);
    PendingSetup setup(record.setupsInProgress);
    window->button(commandStop)->click();
    EXPECT_EQ(cell(0, 0), QStringLiteral("Stopping"));
    window->runCommand(commandStop); // already stopping: ignored
    setup.end();
    ASSERT_TRUE(processEventsUntil([&] { return cell(0, 0) == QStringLiteral("Stopped"); }));
    EXPECT_FALSE(record.running.load());
    EXPECT_EQ(buttonsOf(*window), (Buttons{true, true, true, false}));
    EXPECT_EQ(answerer.boxesSeen(), 0);
}

TEST_F(OperationCommandsTest,
       EditOfARunningOperationToABusyPortEndsInErrorStartingWithTheNewValues) {
    EchoServer remote;
    store({{protocolTcp, loopback(), 0, "127.0.0.1", remote.port(), false, false}});
    open();
    window->show();
    ForwardingOperation& record = startRow(0);
    uint16_t busyPort = 0;
    Socket taken = listenTcp(&busyPort);

    ModalAnswerer answerer;
    answerOptions(answerer, busyPort, 81);
    window->button(commandEdit)->click();
    EXPECT_EQ(cell(0, 0), QStringLiteral("Stopping"));
    ASSERT_TRUE(processEventsUntil([&] { return cell(0, 0) == QStringLiteral("Error starting"); }));
    EXPECT_EQ(record.localPort, busyPort);
    EXPECT_EQ(record.remotePort, 81);
    EXPECT_FALSE(record.running.load());
    EXPECT_EQ(cell(0, 3), QString::number(busyPort));
    EXPECT_EQ(cell(0, 5), QStringLiteral("81"));
    EXPECT_EQ(buttonsOf(*window), (Buttons{true, true, true, false}));

    // With the port free again the same values start.
    taken.close();
    window->button(commandStart)->click();
    EXPECT_EQ(cell(0, 0), QStringLiteral("Started"));
}

TEST_F(OperationCommandsTest, EditOfARunningOperationRestartsItOnTheNewPort) {
    EchoServer remote;
    store({{protocolTcp, loopback(), 0, "127.0.0.1", remote.port(), false, false}});
    open();
    window->show();
    ForwardingOperation& record = startRow(0);
    const uint16_t newPort = unusedTcpPort();
    ModalAnswerer answerer;
    answerOptions(answerer, newPort, remote.port());
    window->button(commandEdit)->click();
    ASSERT_TRUE(processEventsUntil([&] { return cell(0, 0) == QStringLiteral("Started"); }));
    EXPECT_EQ(listenPort(record), newPort);
    EXPECT_EQ(cell(0, 3), QString::number(newPort));
    EXPECT_EQ(buttonsOf(*window), (Buttons{true, true, false, true}));
    Socket client = connectTcp(newPort);
    EXPECT_TRUE(client.valid());
}

// A worker's stop has returned (the record is no longer stopping) but the worker has not yet
// reported: a Start clicked in that moment would run the record beside the worker, which then
// writes "Stopped" over a running row (Stop) or drops the edit (Edit). Start waits its turn.
TEST_F(OperationCommandsTest, StartIsRefusedUntilTheWorkerOfTheRecordHasReported) {
    EchoServer remote;
    store({{protocolTcp, loopback(), 0, "127.0.0.1", remote.port(), false, false}});
    open();
    window->show();
    ForwardingOperation& record = startRow(0);
    ModalAnswerer answerer;

    // The worker's next step waits for this thread, which does not process events meanwhile.
    auto startBeforeTheWorkerReports = [&] {
        ASSERT_TRUE(waitFor([&] { return !record.stopping.load(); }));
        answerer.answerMessageBoxes({QStringLiteral("OK")});
        const int boxesBefore = answerer.boxesSeen();
        window->runCommand(commandStart);
        ASSERT_EQ(answerer.boxesSeen(), boxesBefore + 1);
        EXPECT_EQ(answerer.texts().back(),
                  QStringLiteral("You may not start this item while it is stopping."));
        ASSERT_TRUE(processEventsUntil([&] { return window->core().runningWorkers() == 0; }));
    };

    const uint16_t newPort = unusedTcpPort();
    answerOptions(answerer, newPort, remote.port());
    window->button(commandEdit)->click();
    startBeforeTheWorkerReports();
    EXPECT_EQ(cell(0, 0), QStringLiteral("Started"));
    EXPECT_EQ(record.localPort, newPort) << "the edit went through";
    EXPECT_EQ(listenPort(record), newPort);

    window->button(commandStop)->click();
    startBeforeTheWorkerReports();
    EXPECT_EQ(cell(0, 0), QStringLiteral("Stopped"));
    EXPECT_FALSE(record.running.load());
}

TEST_F(OperationCommandsTest, EditOfAStoppedOperationAppliesTheValuesAndCancelChangesNothing) {
    store({{protocolTcp, loopback(), 100, "127.0.0.1", 80, false, false}});
    open();
    window->show();
    list().selectRow(0);
    ForwardingOperation* record = recordAt(0);

    ModalAnswerer answerer;
    answerOptions(answerer, 300, 90, false);
    window->button(commandEdit)->click();
    EXPECT_EQ(cell(0, 0), QStringLiteral("Stopped"));
    EXPECT_EQ(window->core().runningWorkers(), 0);
    EXPECT_EQ(record->localPort, 100);

    answerOptions(answerer, 300, 90);
    window->button(commandEdit)->click();
    ASSERT_TRUE(processEventsUntil([&] { return cell(0, 3) == QStringLiteral("300"); }));
    EXPECT_TRUE(processEventsUntil([&] { return window->core().runningWorkers() == 0; }));
    EXPECT_EQ(cell(0, 0), QStringLiteral("Stopped"));
    EXPECT_EQ(record->localPort, 300);
    EXPECT_EQ(record->remotePort, 90);
    EXPECT_FALSE(record->running.load());
}

TEST_F(OperationCommandsTest, OpeningMiscellaneousSettingsSuppressesTheTrayQuestion) {
    open();
    window->show();
    ModalAnswerer answerer;
    answerer.onNextModal([](QWidget* modal) {
        auto* dialog = qobject_cast<dialogs::MiscSettingsDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->cancelButton()->click();
    });
    window->runCommand(commandMiscellaneous);
    EXPECT_TRUE(settings.trayQuestionShown);

    answerer.answerMessageBoxes({QStringLiteral("Yes")});
    window->runCommand(commandMinimize);
    processEventsFor(50);
    EXPECT_EQ(answerer.boxesSeen(), 0);
    EXPECT_TRUE(window->state().minimizedState);
}

TEST_F(OperationCommandsTest, MiscellaneousApplyPutsTheTraySettingsIntoEffect) {
    open();
    window->show();
    ModalAnswerer answerer;
    answerer.onNextModal([](QWidget* modal) {
        auto* dialog = qobject_cast<dialogs::MiscSettingsDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->showTrayIconBox()->click();
        dialog->onlyWhenMinimizedBox()->click();
        dialog->applyButton()->click();
        dialog->cancelButton()->click();
    });
    window->runCommand(commandMiscellaneous);
    EXPECT_TRUE(settings.showTrayIcon);
    EXPECT_FALSE(settings.trayOnlyWhenMinimized);
    EXPECT_TRUE(window->trayIcon().shown());
}

TEST_F(OperationCommandsTest, LoggingSettingsOkRestartsOrKillsTheFlushTimer) {
    open();
    window->show();
    EXPECT_FALSE(window->timers().isActive(MainWindow::flushTimer));
    ModalAnswerer answerer;
    const std::string path = directory.file("events.txt");
    settings.logging.logFilePath = path;
    answerer.onNextModal([](QWidget* modal) {
        auto* dialog = qobject_cast<dialogs::LoggingSettingsDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->enableBox()->click();
        dialog->intervalBox()->setText(QStringLiteral("3"));
        dialog->okButton()->click();
    });
    window->runCommand(commandAutomaticLogging);
    EXPECT_TRUE(settings.logging.enabled.load());
    EXPECT_TRUE(window->timers().isActive(MainWindow::flushTimer));
    EXPECT_EQ(window->timers().period(MainWindow::flushTimer), 3000);

    // Cancel leaves the timer; OK with logging off kills it.
    answerer.onNextModal([](QWidget* modal) {
        qobject_cast<dialogs::LoggingSettingsDialog*>(modal)->cancelButton()->click();
    });
    window->runCommand(commandAutomaticLogging);
    EXPECT_TRUE(window->timers().isActive(MainWindow::flushTimer));
    answerer.onNextModal([](QWidget* modal) {
        auto* dialog = qobject_cast<dialogs::LoggingSettingsDialog*>(modal);
        dialog->enableBox()->click();
        dialog->okButton()->click();
    });
    window->runCommand(commandAutomaticLogging);
    EXPECT_FALSE(settings.logging.enabled.load());
    EXPECT_FALSE(window->timers().isActive(MainWindow::flushTimer));
}

} // namespace
