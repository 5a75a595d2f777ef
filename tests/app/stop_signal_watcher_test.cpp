#include "app/main_window_fixture.h"
#include "app/main_window_menus.h"
#include "app/stop_signal_watcher.h"
#include "gui_support/modal_answerer.h"
#include "platform/unique_fd.h"
#include "storage/settings_file.h"
#include "storage/settings_test_support.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <QDialog>

using namespace zavrin;
using namespace zavrin::test;

namespace {

// The stop pipe as the signal handler fills it: one byte per signal, read without blocking.
class StopSignalWatcherTest : public MainWindowTest {
protected:
    StopSignalWatcherTest() {
        int ends[2] = {-1, -1};
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
        readEnd.reset(ends[0]);
        writeEnd.reset(ends[1]);
        watcher = std::make_unique<StopSignalWatcher>(
            readEnd.get(), [this](int signal) { endedBy.push_back(signal); });
    }

    void signalArrives(int signal) {
        const auto number = static_cast<unsigned char>(signal);
        ASSERT_EQ(::write(writeEnd.get(), &number, 1), 1);
    }
    // What the program's entry does once the main window has opened.
    void closeWithExit() {
        watcher->setCloseAction([this] { window->runCommand(commandExit); });
    }

    UniqueFd readEnd;
    UniqueFd writeEnd;
    std::unique_ptr<StopSignalWatcher> watcher;
    std::vector<int> endedBy;
};

TEST_F(StopSignalWatcherTest, BeforeTheMainWindowASignalEndsAtOnceByThatSignal) {
    signalArrives(SIGINT);
    ASSERT_TRUE(processEventsUntil([&] { return !endedBy.empty(); }));
    // A burst behind it is the same request.
    signalArrives(SIGTERM);
    processEventsFor(50);
    EXPECT_EQ(endedBy, (std::vector<int>{SIGINT}));
    EXPECT_FALSE(fileExists(settingsPath()));
}

TEST_F(StopSignalWatcherTest, InsideAModalWindowASignalRunsExitEvenWhereTheCloseBoxMinimizes) {
    settings.trayQuestionShown = true;
    settings.minimizeOnClose = true;
    store({{protocolTcp, loopback(), 0, "first.example", 1, false, false},
           {protocolTcp, loopback(), 0, "second.example", 2, false, false}});
    open();
    window->show();
    list().selectRow(1);
    window->runCommand(commandStart);
    ASSERT_EQ(cell(1, 0), QStringLiteral("Started"));
    closeWithExit();

    // The signal comes while the options dialog of Edit is open over the window.
    ModalAnswerer answerer;
    bool dialogWasOpen = false;
    answerer.onNextModal([&](QWidget* dialog) {
        dialogWasOpen = true;
        signalArrives(SIGTERM);
        // The dialog stays open until the close sequence has run inside its loop.
        auto* closer = new QTimer(dialog);
        QObject::connect(closer, &QTimer::timeout, dialog, [&, dialog] {
            if (!exitCodes.empty())
                qobject_cast<QDialog*>(dialog)->reject();
        });
        closer->start(10);
    });
    window->runCommand(commandEdit);
    EXPECT_TRUE(dialogWasOpen);
    EXPECT_EQ(exitCodes, (std::vector<int>{0}));
    EXPECT_TRUE(endedBy.empty()) << "the window's Exit, not the end at once";
    EXPECT_EQ(cell(1, 0), QStringLiteral("Started")) << "the edit was never confirmed";

    AppSettings saved;
    ScriptedLoadUi ui;
    loadSettings(saved, ui, settingsPath());
    EXPECT_TRUE(ui.steps.empty());
    ASSERT_EQ(saved.operations.size(), 2u);
    EXPECT_TRUE(saved.operations[0]->storedRunning);
    EXPECT_FALSE(saved.operations[1]->storedRunning);
    EXPECT_EQ(saved.runningAtLoad, 1);

    // Whatever arrives later repeats the request.
    signalArrives(SIGINT);
    processEventsFor(50);
    EXPECT_EQ(exitCodes, (std::vector<int>{0}));
    EXPECT_TRUE(endedBy.empty());
}

} // namespace
