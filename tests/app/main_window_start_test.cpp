#include "app/main_window_fixture.h"
#include "app/main_window_menus.h"
#include "app/status_panel.h"
#include "gui_support/modal_answerer.h"
#include "platform/thread_start.h"

#include <atomic>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <thread>

#include <QLabel>
#include <QPushButton>

using namespace zavrin;
using namespace zavrin::test;

namespace {

uint32_t loopbackAddress() {
    return loopback();
}

QString label(MainWindow& window, int id) {
    return window.statusPanel().valueLabel(id)->text();
}

} // namespace

TEST_F(MainWindowTest, StartFromTheListRelaysARealSessionIntoThePanel) {
    EchoServer remote;
    const uint16_t localPort = unusedTcpPort();
    store({{protocolTcp, loopbackAddress(), localPort, "127.0.0.1", remote.port(), false, false},
           {protocolUdp, loopbackAddress(), 0, "127.0.0.1", 9, false, false}});
    open();
    window->show();
    // With no operation running: both interface threads and the log writer.
    ASSERT_TRUE(processEventsUntil(
        [&] { return label(*window, StatusPanel::globalThreads) == QStringLiteral("3"); }));

    list().selectRow(1); // the TCP record: the file's first is the bottom row
    ForwardingOperation* record = recordAt(1);
    ASSERT_EQ(record->protocol, protocolTcp);
    window->button(commandStart)->click();
    EXPECT_EQ(cell(1, 0), QStringLiteral("Started"));
    EXPECT_FALSE(window->button(commandStart)->isEnabled());
    EXPECT_TRUE(window->button(commandStop)->isEnabled());

    // The rates start again at the next rate tick; traffic after it shows as a rate.
    ASSERT_TRUE(
        processEventsUntil([&] { return !window->panelInputs().rateResetRequested.load(); }));
    Socket client = connectTcp(localPort);
    ASSERT_TRUE(client.valid());
    setReceiveTimeout(client, std::chrono::seconds(10));
    const std::string sent(1536, 'z');
    ASSERT_TRUE(sendAll(client, sent.data(), sent.size()));
    EXPECT_EQ(receiveExactly(client, sent.size()), sent);

    EXPECT_TRUE(processEventsUntil([&] {
        return label(*window, StatusPanel::bytesFromClient) == QStringLiteral("1.50 KB") &&
               label(*window, StatusPanel::bytesFromServer) == QStringLiteral("1.50 KB");
    }));
    EXPECT_EQ(label(*window, StatusPanel::sessions), QStringLiteral("1"));
    EXPECT_EQ(label(*window, StatusPanel::totalSessions), QStringLiteral("1"));
    EXPECT_EQ(label(*window, StatusPanel::globalSessions), QStringLiteral("1"));
    // Listener and two relay pumps on top of the three threads of the program.
    EXPECT_TRUE(processEventsUntil([&] {
        return label(*window, StatusPanel::threads) == QStringLiteral("3") &&
               label(*window, StatusPanel::globalThreads) == QStringLiteral("6");
    }));
    // The rate ticks see the traffic of the last half second.
    EXPECT_TRUE(processEventsUntil(
        [&] { return label(*window, StatusPanel::rateFromClient) != QStringLiteral("0 bps"); }));

    client.close();
    EXPECT_TRUE(processEventsUntil(
        [&] { return label(*window, StatusPanel::sessions) == QStringLiteral("0"); }));
    EXPECT_EQ(label(*window, StatusPanel::totalSessions), QStringLiteral("1"));
}

TEST_F(MainWindowTest, StartOnAPortInUseShowsErrorStartingAndCanBeTriedAgain) {
    uint16_t busyPort = 0;
    Socket holder = listenTcp(&busyPort);
    store({{protocolTcp, loopbackAddress(), busyPort, "127.0.0.1", 9, false, false}});
    settings.language = languageGerman;
    open();
    list().selectRow(0);
    window->button(commandStart)->click();
    EXPECT_EQ(cell(0, 0), QStringLiteral("Störung Beginnen"));
    EXPECT_FALSE(recordAt(0)->running.load());
    EXPECT_TRUE(window->button(commandStart)->isEnabled());
    EXPECT_FALSE(window->button(commandStop)->isEnabled());

    holder.close();
    window->button(commandStart)->click();
    EXPECT_EQ(cell(0, 0), QStringLiteral("Begonnen"));
}

TEST_F(MainWindowTest, StartWhileStoppingIsRefusedWithItsMessage) {
    store({{protocolTcp, loopbackAddress(), 0, "127.0.0.1", 9, false, false}});
    open();
    list().selectRow(0);
    ForwardingOperation* record = recordAt(0);
    record->stopping.store(true);

    ModalAnswerer answerer;
    answerer.answerMessageBoxes({QStringLiteral("OK")});
    window->button(commandStart)->click();
    ASSERT_EQ(answerer.boxesSeen(), 1);
    EXPECT_EQ(answerer.titles()[0], QStringLiteral("Not while stopping"));
    EXPECT_EQ(answerer.texts()[0],
              QStringLiteral("You may not start this item while it is stopping."));
    EXPECT_FALSE(record->running.load());
    EXPECT_EQ(cell(0, 0), QStringLiteral("Stopped"));
    record->stopping.store(false);
}

TEST_F(MainWindowTest, StartingMovesTheRatesToTheOperation) {
    store({{protocolTcp, loopbackAddress(), 0, "127.0.0.1", 9, false, false}});
    open();
    list().selectRow(0);
    while (window->panelInputs().rateResetRequested.load())
        window->statusPanel().rateTick();
    window->button(commandStart)->click();
    EXPECT_TRUE(window->panelInputs().rateResetRequested.load());
    EXPECT_TRUE(window->panelInputs().selected.bytesPointAt(recordAt(0)));
}

TEST_F(MainWindowTest, StartingAnotherThanTheSelectedOperationLeavesThePanelOnTheSelectedOne) {
    store({{protocolTcp, loopbackAddress(), 0, "127.0.0.1", 9, false, false},
           {protocolTcp, loopbackAddress(), 0, "127.0.0.1", 9, false, false}});
    open();
    list().selectRow(0);
    ForwardingOperation* selected = recordAt(0);
    ForwardingOperation* other = recordAt(1);
    const SelectedCounters& shown = window->panelInputs().selected;
    while (window->panelInputs().rateResetRequested.load())
        window->statusPanel().rateTick();

    // As zavrinctl starts an operation: through the commands, not the selection.
    EXPECT_EQ(window->commands().startOperation(other).status, RowStatus::Started);
    EXPECT_EQ(cell(1, 0), QStringLiteral("Started"));
    EXPECT_EQ(shown.threadCount.load(), &selected->threadCount);
    EXPECT_EQ(shown.totalSessions.load(), &selected->totalSessions);
    EXPECT_TRUE(shown.bytesPointAt(selected)) << "bytes of one operation beside counts of another";
    EXPECT_FALSE(window->panelInputs().rateResetRequested.load());

    // Starting the selected one moves nothing away from it and restarts its rates.
    EXPECT_EQ(window->commands().startOperation(selected).status, RowStatus::Started);
    EXPECT_EQ(shown.threadCount.load(), &selected->threadCount);
    EXPECT_TRUE(shown.bytesPointAt(selected));
    EXPECT_TRUE(window->panelInputs().rateResetRequested.load());
    window->commands().stopOperation(other);
    window->commands().stopOperation(selected);
    EXPECT_TRUE(processEventsUntil([&] {
        return cell(0, 0) == QStringLiteral("Stopped") && cell(1, 0) == QStringLiteral("Stopped");
    }));
}
