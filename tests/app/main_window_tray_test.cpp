#include "app/main_window_fixture.h"
#include "app/main_window_menus.h"
#include "dialogs/logging_settings_dialog.h"
#include "dialogs/misc_settings_dialog.h"
#include "gui_support/font_size.h"
#include "gui_support/modal_answerer.h"
#include "storage/settings_file.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSessionManager>
#include <QWindow>

using namespace zavrin;
using namespace zavrin::test;

namespace {

// A load that never needs to ask: the tests read back files the window wrote.
class NoQuestions : public SettingsLoadUi {
public:
    UiLanguage askLanguage() override {
        ++asked;
        return languageEnglish;
    }
    void showMessage(SettingsMessage, UiLanguage) override { ++asked; }
    bool askLoadAnyway(UiLanguage) override {
        ++asked;
        return false;
    }
    int asked = 0;
};

} // namespace

class TrayTest : public MainWindowTest {
protected:
    // The question was answered before (or the settings dialog was opened).
    void questionAsked() { settings.trayQuestionShown = true; }
    void hideToTray() {
        settings.showTrayIcon = true;
        settings.hideTaskbarButton = true;
        settings.trayOnlyWhenMinimized = true;
    }
};

TEST_F(TrayTest, FirstMinimizeAsksOnceAndYesHidesToTheTray) {
    open();
    window->show();
    ModalAnswerer answerer;
    answerer.answerMessageBoxes({QStringLiteral("Yes")});
    window->runCommand(commandMinimize);
    ASSERT_EQ(answerer.boxesSeen(), 1);
    EXPECT_EQ(answerer.titles()[0], QStringLiteral("Minimize to the System Tray?"));
    EXPECT_EQ(
        answerer.texts()[0],
        QStringLiteral("Would you rather that I hide in the System Tray than simply minimize?"));
    EXPECT_TRUE(settings.trayQuestionShown);
    EXPECT_TRUE(settings.showTrayIcon);
    EXPECT_TRUE(settings.hideTaskbarButton);
    EXPECT_TRUE(settings.trayOnlyWhenMinimized);
    EXPECT_FALSE(window->isVisible()) << "hidden, no taskbar button";
    EXPECT_TRUE(window->trayIcon().shown());
    EXPECT_TRUE(window->state().minimizedState);

    // A click on the icon brings the window back and the icon goes.
    window->trayIcon().notify(TrayIcon::Mouse::LeftUp);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    EXPECT_FALSE(window->state().minimizedState);
    EXPECT_FALSE(window->trayIcon().shown());

    // Later minimizes ask nothing.
    window->runCommand(commandMinimize);
    EXPECT_EQ(answerer.boxesSeen(), 1);
    EXPECT_FALSE(window->isVisible());
    window->runCommand(commandRestore);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(exitCodes.empty());
}

TEST_F(TrayTest, GermanQuestionAndNoMinimizesToTheTaskbar) {
    settings.language = languageGerman;
    open();
    window->show();
    ModalAnswerer answerer;
    answerer.answerMessageBoxes({QStringLiteral("No")});
    // As the window manager does it: the window is minimized already when we hear of it.
    window->showMinimized();
    ASSERT_TRUE(processEventsUntil([&] { return answerer.boxesSeen() == 1; }));
    EXPECT_EQ(answerer.titles()[0], QStringLiteral("Icon in der System-Tray anzeigen?"));
    EXPECT_EQ(answerer.texts()[0], QStringLiteral("Soll ich im System-Tray mich verstecken?"));
    EXPECT_FALSE(settings.showTrayIcon);
    EXPECT_TRUE(window->state().minimizedState);
    EXPECT_TRUE(window->isMinimized());
    EXPECT_FALSE(window->trayIcon().shown());

    // A restore through the taskbar.
    window->showNormal();
    EXPECT_FALSE(window->state().minimizedState);
}

TEST_F(TrayTest, MaximizedWindowHiddenToTheTrayComesBackMaximized) {
    questionAsked();
    hideToTray();
    open();
    window->showMaximized();
    ASSERT_TRUE(window->isMaximized());
    window->runCommand(commandMinimize);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->state().wasMaximized);
    window->trayIcon().notify(TrayIcon::Mouse::LeftDoubleClick);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isMaximized());
    EXPECT_FALSE(window->trayIcon().shown());

    // The Restore command of the tray menu does the same.
    window->runCommand(commandMinimize);
    window->runCommand(commandRestore);
    EXPECT_TRUE(window->isMaximized());
}

// Under a window manager (scripts/screenshots.sh runs this on X with Openbox) a window the
// manager had placed came back a frame's width and height away on the first restore; on the
// offscreen platform the same cycles run without a frame.
TEST_F(TrayTest, RestoreFromTheTrayPutsTheWindowWhereItWasEveryTime) {
    questionAsked();
    hideToTray();
    // No saved place: the window manager chooses one.
    open();
    window->show();
    const auto framed = [&] {
        return window->windowHandle() && window->windowHandle()->isExposed() &&
               (QGuiApplication::platformName() != QStringLiteral("xcb") ||
                window->frameGeometry() != window->geometry());
    };
    ASSERT_TRUE(processEventsUntil(framed, 5000));
    processEventsFor(300);
    const QRect placed = window->geometry();
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        window->runCommand(commandMinimize);
        processEventsFor(200);
        ASSERT_FALSE(window->isVisible());
        if (cycle == 1)
            window->runCommand(commandRestore);
        else
            window->trayIcon().notify(TrayIcon::Mouse::LeftUp);
        ASSERT_TRUE(processEventsUntil(framed, 5000));
        processEventsFor(300);
        EXPECT_EQ(window->geometry(), placed);
    }
}

TEST_F(TrayTest, PermanentIconStaysAndAClickWhileOpenChangesNothing) {
    questionAsked();
    settings.showTrayIcon = true;
    settings.trayOnlyWhenMinimized = false;
    open();
    window->show();
    EXPECT_TRUE(window->trayIcon().shown()) << "there from the start";
    window->trayIcon().notify(TrayIcon::Mouse::LeftUp);
    EXPECT_TRUE(window->trayIcon().shown());
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->state().minimizedState);

    window->runCommand(commandMinimize);
    EXPECT_TRUE(window->isMinimized()) << "no taskbar hiding without hideTaskbarButton";
    window->trayIcon().notify(TrayIcon::Mouse::LeftUp);
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->trayIcon().shown()) << "survives restore";

    // The settings dialog turns it into an icon only while minimized, and back.
    const auto toggleOnlyWhenMinimized = [&] {
        ModalAnswerer answerer;
        answerer.onNextModal([](QWidget* modal) {
            auto* dialog = qobject_cast<dialogs::MiscSettingsDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            dialog->onlyWhenMinimizedBox()->click();
            dialog->applyButton()->click();
            dialog->cancelButton()->click();
        });
        window->runCommand(commandMiscellaneous);
    };
    toggleOnlyWhenMinimized();
    EXPECT_TRUE(settings.trayOnlyWhenMinimized);
    EXPECT_FALSE(window->trayIcon().shown());
    toggleOnlyWhenMinimized();
    EXPECT_FALSE(settings.trayOnlyWhenMinimized);
    EXPECT_TRUE(window->trayIcon().shown());
}

TEST_F(TrayTest, TrayMenuGraysAboutAndRestoreWhileAboutIsOpen) {
    questionAsked();
    hideToTray();
    open();
    window->show();
    {
        PopupWatcher watcher;
        window->trayIcon().notify(TrayIcon::Mouse::RightDown);
        ASSERT_TRUE(watcher.seen().opened);
        EXPECT_EQ(watcher.seen().objectName, QStringLiteral("trayMenu"));
        EXPECT_TRUE(watcher.seen().enabled(commandAbout));
        EXPECT_FALSE(watcher.seen().enabled(commandRestore)) << "not minimized";
        EXPECT_TRUE(watcher.seen().enabled(commandMinimize));
        EXPECT_TRUE(watcher.seen().enabled(commandExit));
    }
    window->runCommand(commandMinimize);
    {
        PopupWatcher watcher;
        window->trayIcon().notify(TrayIcon::Mouse::RightDown);
        ASSERT_TRUE(watcher.seen().opened);
        EXPECT_TRUE(watcher.seen().enabled(commandRestore));
        EXPECT_FALSE(watcher.seen().enabled(commandMinimize));
    }
    // The tray menu while the About window is open.
    MenuSeen whileAbout;
    ModalAnswerer answerer;
    answerer.onNextModal([&](QWidget* about) {
        {
            PopupWatcher watcher;
            window->trayIcon().notify(TrayIcon::Mouse::RightDown);
            whileAbout = watcher.seen();
        }
        about->close();
    });
    window->runCommand(commandAbout);
    ASSERT_TRUE(whileAbout.opened);
    EXPECT_FALSE(whileAbout.enabled(commandAbout));
    EXPECT_FALSE(whileAbout.enabled(commandRestore));
    EXPECT_TRUE(whileAbout.enabled(commandExit));
    EXPECT_FALSE(window->state().aboutOpen);
    EXPECT_TRUE(window->state().minimizedState);
    // Restore chosen from the menu.
    {
        PopupWatcher watcher(commandRestore);
        window->trayIcon().notify(TrayIcon::Mouse::RightDown);
        ASSERT_TRUE(watcher.seen().opened);
    }
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->state().minimizedState);
}

TEST_F(TrayTest, MinimizeOnCloseMinimizesWhileExitSavesAndEnds) {
    questionAsked();
    settings.minimizeOnClose = true;
    open();
    window->show();
    window->close();
    EXPECT_TRUE(window->isMinimized());
    EXPECT_TRUE(exitCodes.empty());
    EXPECT_FALSE(fileExists(settingsPath()));

    window->runCommand(commandExit);
    EXPECT_TRUE(window->state().exitChosen);
    EXPECT_EQ(exitCodes, (std::vector<int>{0}));
    EXPECT_TRUE(fileExists(settingsPath()));
}

TEST_F(TrayTest, ServiceStopClosesAndSavesEvenWithMinimizeOnClose) {
    questionAsked();
    settings.minimizeOnClose = true;
    store({{protocolTcp, 0, 1, "a", 2, false, false}});
    open();
    window->show();
    flags.ServiceStopFlag.store(true);
    window->close();
    EXPECT_TRUE(exitCodes.empty()) << "the window ends, not the process";
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->result(), QDialog::Accepted);
    EXPECT_TRUE(fileExists(settingsPath()));
    EXPECT_EQ(settings.operationCount, 1);
}

TEST_F(TrayTest, ExitInServiceModeStillEndsTheProcess) {
    open();
    flags.ServiceStopFlag.store(true);
    window->runCommand(commandExit);
    EXPECT_EQ(exitCodes, (std::vector<int>{0}));
    EXPECT_TRUE(fileExists(settingsPath()));
}

TEST_F(TrayTest, ClosingWhileMinimizedStoresTheNormalRectangle) {
    questionAsked();
    open();
    window->setGeometry(100, 120, 700, 450);
    window->show();
    window->showMinimized();
    processEventsFor(20);
    window->close();
    EXPECT_EQ(settings.windowRect, (WindowRect{100, 120, 800, 570}));
    EXPECT_EQ(settings.windowMaximized, 0);
}

TEST_F(TrayTest, ClosingMaximizedStoresTheMarkAndTheNormalRectangle) {
    open();
    window->setGeometry(50, 60, 720, 480);
    window->show();
    window->showMaximized();
    ASSERT_TRUE(window->isMaximized());
    window->close();
    EXPECT_EQ(settings.windowMaximized, 1);
    EXPECT_EQ(settings.windowRect, (WindowRect{50, 60, 770, 540}));
}

TEST_F(TrayTest, StoredPlacementIsAppliedAndMaximizedAgain) {
    // A screen the saved window fits on with its frame.
    const OffscreenScreenSize screen(1280, 1024);
    if (!screen.applied())
        GTEST_SKIP() << "needs the offscreen platform's screen configuration (Qt's platform "
                        "headers, qt6-base-private-dev)";
    settings.windowRect = WindowRect{30, 40, 830, 640};
    open();
    window->show();
    EXPECT_EQ(window->geometry(), QRect(30, 40, 800, 600));

    window.reset();
    settings.windowMaximized = 1;
    open();
    window->show();
    EXPECT_TRUE(window->isMaximized());
}

TEST_F(TrayTest, StartMinimizedMinimizesRightAfterOpening) {
    questionAsked();
    open(StartMinimized::Yes);
    window->show();
    ASSERT_TRUE(processEventsUntil([&] { return window->state().minimizedState; }));
    EXPECT_TRUE(window->isMinimized());

    window.reset();
    settings.startMinimized = true;
    hideToTray();
    open();
    window->show();
    ASSERT_TRUE(processEventsUntil([&] { return window->state().minimizedState; }));
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->trayIcon().shown());
}

TEST_F(TrayTest, MinimumSizeAndTheListFollowsTheWindow) {
    open();
    window->show();
    EXPECT_EQ(window->minimumSize(), QSize(640, 400));
    window->resize(300, 200);
    EXPECT_GE(window->width(), 640);
    EXPECT_GE(window->height(), 400);

    for (QSize size : {QSize(900, 600), QSize(700, 450)}) {
        window->resize(size);
        processEventsFor(20);
        const QRect listRect = list().geometry();
        EXPECT_EQ(listRect.right(), window->width() - 1);
        EXPECT_EQ(listRect.bottom(), window->height() - 1);
        EXPECT_EQ(listRect.left(), 0);
    }
}

TEST_F(TrayTest, CloseSequenceWritesEverythingAndEndsWithCodeZero) {
    store({{protocolTcp, loopback(), 0, "first.example", 1, false, false},
           {protocolUdp, 0, 2, "second.example", 2, false, false},
           {protocolTcp, loopback(), 0, "third.example", 3, false, false}});
    settings.columnOrder = {1, 0, 2, 3, 4, 5};
    settings.logging.enabled = true;
    settings.logging.flushIntervalSeconds = 3;
    settings.logging.logFilePath = directory.file("events.log");
    open();
    EXPECT_EQ(window->timers().period(MainWindow::flushTimer), 3000);
    window->setGeometry(10, 20, 800, 500);
    window->show();
    // The middle row runs at exit: its mark goes into the file.
    list().selectRow(1);
    window->runCommand(commandStart);
    ASSERT_EQ(cell(1, 0), QStringLiteral("Started"));
    list().setColumnWidth(4, 177);
    // Lines of the last moments, after the last batch: the exit writes them.
    window->eventLog().append("late one");
    window->eventLog().append("late two");

    window->runCommand(commandExit);
    EXPECT_EQ(exitCodes, (std::vector<int>{0}));
    const std::string log = readFile(directory.file("events.log"));
    EXPECT_NE(log.find("\r\nlate one\r\nlate two"), std::string::npos) << log;
    EXPECT_EQ(log.size() - log.rfind("\r\nlate two"), std::string("\r\nlate two").size())
        << "the late lines come last";
    // The writer was stopped: a new one can start.
    EXPECT_TRUE(window->eventLog().startWriter(settings.logging));
    window->eventLog().stopWriter();
    EXPECT_FALSE(window->trayIcon().shown());

    AppSettings loaded;
    NoQuestions ui;
    loadSettings(loaded, ui, settingsPath());
    EXPECT_EQ(ui.asked, 0);
    ASSERT_EQ(loaded.operationCount, 3);
    ASSERT_EQ(loaded.operations.size(), 3u);
    EXPECT_EQ(loaded.operations[0]->remoteHost, "first.example");
    EXPECT_EQ(loaded.operations[1]->remoteHost, "second.example");
    EXPECT_EQ(loaded.operations[2]->remoteHost, "third.example");
    EXPECT_FALSE(loaded.operations[0]->storedRunning);
    EXPECT_TRUE(loaded.operations[1]->storedRunning);
    EXPECT_EQ(loaded.runningAtLoad, 1);
    EXPECT_EQ(loaded.columnOrder, (ColumnValues{1, 0, 2, 3, 4, 5}));
    EXPECT_EQ(loaded.columnWidths[4], 177);
    EXPECT_EQ(loaded.windowRect, (WindowRect{10, 20, 810, 520}));
    EXPECT_EQ(loaded.windowMaximized, 0);
    EXPECT_TRUE(loaded.logging.enabled.load());
}

TEST_F(TrayTest, SessionManagerSaveWritesEverythingAndTheWindowGoesOn) {
    // The request of a real session manager, which Qt makes as the application starts.
    auto* manager = QApplication::instance()->findChild<QSessionManager*>();
    if (!manager)
        GTEST_SKIP() << "needs Qt's session management";
    questionAsked();
    store({{protocolTcp, loopback(), 0, "first.example", 1, false, false},
           {protocolTcp, loopback(), 0, "second.example", 2, false, false}});
    open();
    window->setGeometry(30, 40, 760, 480);
    window->show();
    list().selectRow(0);
    window->runCommand(commandStart);
    ASSERT_EQ(cell(0, 0), QStringLiteral("Started"));
    list().setColumnWidth(2, 133);

    const auto load = [&](AppSettings& loaded) {
        NoQuestions ui;
        loadSettings(loaded, ui, settingsPath());
        EXPECT_EQ(ui.asked, 0);
    };
    emit qGuiApp->commitDataRequest(*manager);
    {
        AppSettings saved;
        load(saved);
        ASSERT_EQ(saved.operations.size(), 2u);
        EXPECT_EQ(saved.operations[0]->remoteHost, "first.example");
        EXPECT_FALSE(saved.operations[0]->storedRunning);
        EXPECT_EQ(saved.operations[1]->remoteHost, "second.example");
        EXPECT_TRUE(saved.operations[1]->storedRunning) << "the top row runs";
        EXPECT_EQ(saved.runningAtLoad, 1);
        EXPECT_EQ(saved.columnWidths[2], 133);
        EXPECT_EQ(saved.windowRect, (WindowRect{30, 40, 790, 520}));
        EXPECT_EQ(saved.windowMaximized, 0);
    }
    // Nothing ended: the window, its rows and their records go on.
    EXPECT_TRUE(exitCodes.empty());
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(rows(), 2);
    EXPECT_EQ(recordAt(0)->remoteHost, "second.example");
    EXPECT_TRUE(recordAt(0)->running.load());

    // A maximized window stays so and stores its normal rectangle.
    window->showMaximized();
    ASSERT_TRUE(window->isMaximized());
    emit qGuiApp->commitDataRequest(*manager);
    EXPECT_TRUE(window->isMaximized());
    {
        AppSettings saved;
        load(saved);
        EXPECT_EQ(saved.windowMaximized, 1);
        EXPECT_EQ(saved.windowRect, (WindowRect{30, 40, 790, 520}));
    }

    // The close sequence afterwards still has every record to save.
    window->runCommand(commandExit);
    EXPECT_EQ(exitCodes, (std::vector<int>{0}));
    AppSettings saved;
    load(saved);
    EXPECT_EQ(saved.operations.size(), 2u);
}

TEST_F(TrayTest, FlushTimerFollowsTheLoggingSettings) {
    open();
    EXPECT_FALSE(window->timers().isActive(MainWindow::flushTimer));
    EXPECT_TRUE(window->timers().isActive(MainWindow::counterTimer));
    EXPECT_EQ(window->timers().period(MainWindow::counterTimer), 20);
    EXPECT_EQ(window->timers().period(MainWindow::rateTimer), 500);
    EXPECT_EQ(window->timers().period(MainWindow::trayTimer), 1000);

    // A stored interval of 0 seconds still gives the timer a period.
    window.reset();
    settings.logging.enabled = true;
    settings.logging.flushIntervalSeconds = 0;
    settings.logging.logFilePath = directory.file("events.log");
    open();
    EXPECT_TRUE(window->timers().isActive(MainWindow::flushTimer));
    EXPECT_GT(window->timers().period(MainWindow::flushTimer), 0);

    // Logging turned off in its dialog kills it.
    ModalAnswerer answerer;
    answerer.onNextModal([](QWidget* modal) {
        auto* dialog = qobject_cast<dialogs::LoggingSettingsDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->enableBox()->click();
        dialog->okButton()->click();
    });
    window->runCommand(commandAutomaticLogging);
    EXPECT_FALSE(settings.logging.enabled.load());
    EXPECT_FALSE(window->timers().isActive(MainWindow::flushTimer));
}
