// The session window of a running operation over real sessions on loopback, opened from the
// main window's row menu: what it lists, sorting, selection and scrolling across refreshes,
// Disconnect, the refusal counts, and its end with its operation.
#include "app/main_window_fixture.h"
#include "app/main_window_menus.h"
#include "app/operation_commands.h"
#include "app/session_table_model.h"
#include "app/session_window.h"
#include "dialogs/operation_options_dialog.h"
#include "gui_support/font_size.h"
#include "gui_support/modal_answerer.h"
#include "gui_support/mouse.h"
#include "gui_support/typing.h"
#include "support/engine_support.h"
#include "support/udp_support.h"

#include <algorithm>
#include <functional>

#include <QDateTime>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QTableView>

namespace zavrin::test {
namespace {

using namespace std::chrono_literals;

// A connector from another loopback address than 127.0.0.1.
Socket connectFrom(uint32_t source, uint16_t port) {
    Socket socket = Socket::tcp();
    if (!socket.bind({source, 0}).ok() || !socket.connect({loopback(), port}).ok())
        return Socket();
    setReceiveTimeout(socket, 10s);
    return socket;
}

class SessionWindowTest : public MainWindowTest {
protected:
    void SetUp() override {
        remoteListener = listenTcp(&remotePort);
        ASSERT_TRUE(remoteListener.valid());
    }

    void TearDown() override {
        if (window) {
            EXPECT_TRUE(
                processEventsUntil([&] { return window->commands().runningWorkers() == 0; }));
        }
        MainWindowTest::TearDown();
    }

    // The main window with one TCP operation toward the remote listener, started.
    ForwardingOperation&
    startOperation(const std::function<void(ForwardingOperation&)>& configure = {}) {
        localPort = unusedTcpPort();
        store({{protocolTcp, loopback(), localPort, "127.0.0.1", remotePort, false, false}});
        if (configure)
            configure(*settings.operations.back());
        open();
        window->show();
        list().selectRow(0);
        window->button(commandStart)->click();
        ForwardingOperation* record = recordAt(0);
        EXPECT_TRUE(record->running.load());
        return *record;
    }

    SessionWindow& openSessions() {
        window->runCommand(commandSessions);
        SessionWindow* opened = window->sessionWindows().windowOf(recordAt(0));
        EXPECT_NE(opened, nullptr);
        return *opened;
    }

    SessionEnds connect() { return openSession(localPort, remoteListener); }

    // What the list shows, in its order.
    static QString shown(const SessionWindow& sessions, int row, int column) {
        return sessions.sortedSessions()->index(row, column).data().toString();
    }
    static int rows(const SessionWindow& sessions) { return sessions.sortedSessions()->rowCount(); }
    // The list row of the connector at that port; -1 when it shows none.
    static int rowOf(const SessionWindow& sessions, const Socket& connector) {
        const QString port = QString::number(localPortOf(connector));
        for (int row = 0; row < rows(sessions); ++row)
            if (shown(sessions, row, SessionTableModel::connectorPortColumn) == port)
                return row;
        return -1;
    }
    static bool waitUntilShown(const SessionWindow& sessions, const Socket& connector, int column,
                               const char* text) {
        return processEventsUntil([&] {
            const int row = rowOf(sessions, connector);
            return row >= 0 && shown(sessions, row, column) == QString::fromUtf8(text);
        });
    }
    static std::vector<int> selectedRows(const SessionWindow& sessions) {
        std::vector<int> selected;
        for (const QModelIndex& index : sessions.sessionList()->selectionModel()->selectedRows())
            selected.push_back(index.row());
        std::sort(selected.begin(), selected.end());
        return selected;
    }
    static void
    select(SessionWindow& sessions, int row,
           QItemSelectionModel::SelectionFlags how = QItemSelectionModel::ClearAndSelect) {
        sessions.sessionList()->selectionModel()->select(sessions.sortedSessions()->index(row, 0),
                                                         how | QItemSelectionModel::Rows);
    }
    static QPoint rowCenter(const SessionWindow& sessions, int row) {
        return sessions.sessionList()
            ->visualRect(sessions.sortedSessions()->index(row, 1))
            .center();
    }

    Socket remoteListener;
    uint16_t remotePort = 0;
    uint16_t localPort = 0;
};

bool transfer(const SessionEnds& ends, size_t fromConnector, size_t fromRemote) {
    const std::string up(fromConnector, 'u');
    const std::string down(fromRemote, 'd');
    return sendAll(ends.connector, up.data(), up.size()) &&
           receiveExactly(ends.remote, up.size()) == up &&
           sendAll(ends.remote, down.data(), down.size()) &&
           receiveExactly(ends.connector, down.size()) == down;
}

TEST_F(SessionWindowTest, RowMenuOpensTheListOfEveryLiveSessionWithItsFigures) {
    ForwardingOperation& record = startOperation();
    SessionEnds a = connect();
    SessionEnds b = connect();
    ASSERT_TRUE(transfer(a, 900, 3000));
    ASSERT_TRUE(transfer(b, 5000, 10));

    {
        PopupWatcher watcher(commandSessions);
        const QRect row = list().visualRect(list().model()->index(0, 1));
        rightClick(list().viewport(), row.center());
        ASSERT_TRUE(watcher.seen().opened);
        EXPECT_TRUE(watcher.seen().enabled(commandSessions));
    }
    SessionWindow* sessions = window->sessionWindows().windowOf(&record);
    ASSERT_NE(sessions, nullptr);
    EXPECT_TRUE(sessions->isVisible());
    EXPECT_FALSE(sessions->isModal());
    EXPECT_EQ(sessions->windowTitle(), QStringLiteral("Sessions — 127.0.0.1:%1").arg(localPort));

    ASSERT_TRUE(
        waitUntilShown(*sessions, b.connector, SessionTableModel::fromClientColumn, "4.88 KB"));
    ASSERT_TRUE(
        waitUntilShown(*sessions, a.connector, SessionTableModel::fromServerColumn, "2.93 KB"));
    ASSERT_EQ(rows(*sessions), 2);
    const std::vector<LiveSession> live = record.liveSessions();
    ASSERT_EQ(live.size(), 2u);
    for (const LiveSession& session : live) {
        const bool isA = session.connector.port == localPortOf(a.connector);
        SCOPED_TRACE(isA ? "a" : "b");
        const int row = rowOf(*sessions, isA ? a.connector : b.connector);
        ASSERT_GE(row, 0);
        EXPECT_EQ(shown(*sessions, row, SessionTableModel::connectorIpColumn),
                  QStringLiteral("127.0.0.1"));
        EXPECT_EQ(shown(*sessions, row, SessionTableModel::remoteColumn),
                  QStringLiteral("127.0.0.1:%1").arg(remotePort));
        EXPECT_EQ(shown(*sessions, row, SessionTableModel::sinceColumn),
                  QDateTime::fromMSecsSinceEpoch(session.startedWallMs)
                      .toString(QStringLiteral("yyyy.MM.dd HH:mm:ss")));
        EXPECT_TRUE(
            shown(*sessions, row, SessionTableModel::durationColumn)
                .contains(QRegularExpression(QStringLiteral("^[0-9]+:[0-5][0-9]:[0-5][0-9]$"))));
        EXPECT_EQ(shown(*sessions, row, SessionTableModel::fromClientColumn),
                  isA ? QStringLiteral("900 Bytes") : QStringLiteral("4.88 KB"));
        EXPECT_EQ(shown(*sessions, row, SessionTableModel::fromServerColumn),
                  isA ? QStringLiteral("2.93 KB") : QStringLiteral("10 Bytes"));
        EXPECT_TRUE(
            shown(*sessions, row, SessionTableModel::rateColumn).endsWith(QStringLiteral("bps")));
    }

    // The rates follow the status panel's unit.
    settings.showBitsPerSecond = false;
    EXPECT_TRUE(processEventsUntil([&] {
        return shown(*sessions, 0, SessionTableModel::rateColumn).endsWith(QStringLiteral("Bps"));
    }));
}

TEST_F(SessionWindowTest, SortsByAColumnAndKeepsTheSelectedSessionAcrossRefreshes) {
    startOperation();
    SessionEnds a = connect();
    SessionEnds b = connect();
    ASSERT_TRUE(transfer(a, 900, 1));
    ASSERT_TRUE(transfer(b, 5000, 1));
    SessionWindow& sessions = openSessions();
    ASSERT_TRUE(
        waitUntilShown(sessions, b.connector, SessionTableModel::fromClientColumn, "4.88 KB"));
    ASSERT_TRUE(
        waitUntilShown(sessions, a.connector, SessionTableModel::fromClientColumn, "900 Bytes"));

    // By the numbers: 900 bytes before 4.88 KB, which their texts would not be.
    QTableView& view = *sessions.sessionList();
    clickHeading(view, SessionTableModel::fromClientColumn);
    if (view.horizontalHeader()->sortIndicatorOrder() != Qt::AscendingOrder)
        clickHeading(view, SessionTableModel::fromClientColumn);
    ASSERT_EQ(view.horizontalHeader()->sortIndicatorSection(), SessionTableModel::fromClientColumn);
    ASSERT_EQ(view.horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
    EXPECT_EQ(rowOf(sessions, a.connector), 0);
    EXPECT_EQ(rowOf(sessions, b.connector), 1);

    select(sessions, rowOf(sessions, b.connector));
    // a overtakes b; the refreshes move it below b, and b stays the one selected.
    ASSERT_TRUE(transfer(a, 10000, 1));
    ASSERT_TRUE(
        waitUntilShown(sessions, a.connector, SessionTableModel::fromClientColumn, "10.64 KB"));
    EXPECT_EQ(rowOf(sessions, b.connector), 0);
    EXPECT_EQ(rowOf(sessions, a.connector), 1);
    EXPECT_EQ(selectedRows(sessions), std::vector<int>{rowOf(sessions, b.connector)});
    ASSERT_TRUE(transfer(b, 1, 1));
    ASSERT_TRUE(
        waitUntilShown(sessions, b.connector, SessionTableModel::fromClientColumn, "4.88 KB"));
    ASSERT_TRUE(
        waitUntilShown(sessions, b.connector, SessionTableModel::fromServerColumn, "2 Bytes"));
    EXPECT_EQ(selectedRows(sessions), std::vector<int>{rowOf(sessions, b.connector)});

    clickHeading(view, SessionTableModel::fromClientColumn);
    EXPECT_EQ(view.horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(rowOf(sessions, a.connector), 0);
    EXPECT_EQ(selectedRows(sessions), std::vector<int>{rowOf(sessions, b.connector)});
}

TEST_F(SessionWindowTest, RefreshesKeepTheScrollPosition) {
    startOperation();
    std::vector<SessionEnds> all;
    for (int i = 0; i < 24; ++i) {
        all.push_back(connect());
        ASSERT_TRUE(pingBothWays(all.back()));
    }
    SessionWindow& sessions = openSessions();
    sessions.resize(700, 320);
    ASSERT_TRUE(processEventsUntil([&] { return rows(sessions) == 24; }));
    QScrollBar* scroll = sessions.sessionList()->verticalScrollBar();
    ASSERT_TRUE(processEventsUntil([&] { return scroll->maximum() > 2; }))
        << "the list is taller than the window";
    scroll->setValue(scroll->maximum() / 2);
    const int position = scroll->value();
    const int selected = rowOf(sessions, all[12].connector);
    select(sessions, selected);

    // Every session moves bytes; once the list shows them all, it has been refreshed.
    for (const SessionEnds& ends : all)
        ASSERT_TRUE(transfer(ends, 2000, 4));
    for (const SessionEnds& ends : all)
        ASSERT_TRUE(waitUntilShown(sessions, ends.connector, SessionTableModel::fromClientColumn,
                                   "1.96 KB"));
    EXPECT_EQ(scroll->value(), position);
    EXPECT_EQ(selectedRows(sessions), std::vector<int>{rowOf(sessions, all[12].connector)});
}

TEST_F(SessionWindowTest, DisconnectEndsTheSelectedSessionsAloneAndTheOthersRelay) {
    ForwardingOperation& record = startOperation();
    SessionEnds a = connect();
    SessionEnds b = connect();
    ASSERT_TRUE(pingBothWays(a));
    ASSERT_TRUE(pingBothWays(b));
    SessionWindow& sessions = openSessions();
    ASSERT_TRUE(processEventsUntil([&] { return rows(sessions) == 2; }));
    EXPECT_FALSE(sessions.disconnectButton()->isEnabled()) << "nothing selected";

    select(sessions, rowOf(sessions, a.connector));
    ASSERT_TRUE(sessions.disconnectButton()->isEnabled());
    sessions.disconnectButton()->click();
    EXPECT_TRUE(peerClosed(a.connector)) << "the connector sees the end of its session";
    EXPECT_TRUE(pingBothWays(b));
    ASSERT_TRUE(processEventsUntil([&] { return rows(sessions) == 1; }));
    EXPECT_GE(rowOf(sessions, b.connector), 0);
    EXPECT_TRUE(record.running.load());

    // Two at once, from the list's menu.
    SessionEnds c = connect();
    SessionEnds d = connect();
    ASSERT_TRUE(pingBothWays(c));
    ASSERT_TRUE(pingBothWays(d));
    ASSERT_TRUE(processEventsUntil([&] { return rows(sessions) == 3; }));
    select(sessions, rowOf(sessions, c.connector));
    select(sessions, rowOf(sessions, d.connector), QItemSelectionModel::Select);
    {
        PopupWatcher watcher(1);
        rightClick(sessions.sessionList()->viewport(),
                   rowCenter(sessions, rowOf(sessions, d.connector)));
        ASSERT_TRUE(processEventsUntil([&] { return watcher.seen().opened; }));
        EXPECT_EQ(watcher.seen().objectName, QStringLiteral("sessionMenu"));
        ASSERT_TRUE(processEventsUntil([&] { return rows(sessions) == 1; }));
    }
    EXPECT_TRUE(peerClosed(c.connector));
    EXPECT_TRUE(peerClosed(d.connector));
    EXPECT_TRUE(pingBothWays(b));
    EXPECT_GE(rowOf(sessions, b.connector), 0);
}

TEST_F(SessionWindowTest, ListsAndDisconnectsUdpSessionsAndANewSessionIsANewRow) {
    uint16_t remoteUdpPort = 0;
    Socket remote = bindUdp(&remoteUdpPort);
    ASSERT_TRUE(remote.valid());
    setReceiveTimeout(remote, 10s);
    localPort = unusedUdpPort();
    store({{protocolUdp, loopback(), localPort, "127.0.0.1", remoteUdpPort, false, false}});
    open();
    window->show();
    list().selectRow(0);
    window->button(commandStart)->click();
    ASSERT_TRUE(recordAt(0)->running.load());
    SessionWindow& sessions = openSessions();

    uint16_t clientPort = 0;
    Socket client = connectedUdp(localPort, &clientPort);
    ASSERT_TRUE(client.valid());
    // One datagram each way; the remote answers the session's own socket.
    const auto exchange = [&] {
        char buffer[64];
        SocketAddress source;
        return client.send("hello", 5) == 5 &&
               remote.receiveFrom(buffer, sizeof buffer, &source) == 5 &&
               remote.sendTo("hi!", 3, source) == 3 && client.receive(buffer, sizeof buffer) == 3;
    };
    ASSERT_TRUE(exchange());
    ASSERT_TRUE(waitUntilShown(sessions, client, SessionTableModel::fromServerColumn, "3 Bytes"));
    const int row = rowOf(sessions, client);
    EXPECT_EQ(shown(sessions, row, SessionTableModel::connectorPortColumn),
              QString::number(clientPort));
    EXPECT_EQ(shown(sessions, row, SessionTableModel::remoteColumn),
              QStringLiteral("127.0.0.1:%1").arg(remoteUdpPort));
    EXPECT_EQ(shown(sessions, row, SessionTableModel::fromClientColumn), QStringLiteral("5 Bytes"));

    select(sessions, row);
    sessions.disconnectButton()->click();
    ASSERT_TRUE(processEventsUntil(
        [&] { return rows(sessions) == 0 && recordAt(0)->sessionCount.load() == 0; }));

    // The same connector again is another session, counted from nothing.
    ASSERT_TRUE(exchange());
    ASSERT_TRUE(exchange());
    ASSERT_TRUE(waitUntilShown(sessions, client, SessionTableModel::fromClientColumn, "10 Bytes"));
    EXPECT_EQ(rows(sessions), 1);
}

TEST_F(SessionWindowTest, RefusalCountsShowEachReasonSinceTheStart) {
    startOperation([](ForwardingOperation& operation) {
        operation.maxSessions = 1;
        operation.applyFilters = true;
        operation.blockList = FilterList{{{ipv4(127, 0, 0, 3), ipv4(127, 0, 0, 3)}}};
    });
    SessionWindow& sessions = openSessions();
    for (const SessionEvent event : refusalEvents)
        EXPECT_EQ(sessions.refusalLabel(event)->text(), QStringLiteral("0"));

    Socket blocked = connectFrom(ipv4(127, 0, 0, 3), localPort);
    ASSERT_TRUE(blocked.valid());
    EXPECT_TRUE(peerClosed(blocked));
    SessionEnds admitted = connect();
    ASSERT_TRUE(pingBothWays(admitted));
    Socket tooMany = connectTcp(localPort);
    ASSERT_TRUE(tooMany.valid());
    EXPECT_TRUE(peerClosed(tooMany));

    ASSERT_TRUE(processEventsUntil([&] {
        return sessions.refusalLabel(SessionEvent::BadIp)->text() == QStringLiteral("1") &&
               sessions.refusalLabel(SessionEvent::TooManySessions)->text() == QStringLiteral("1");
    }));
    for (const SessionEvent event : refusalEvents)
        if (event != SessionEvent::BadIp && event != SessionEvent::TooManySessions) {
            EXPECT_EQ(sessions.refusalLabel(event)->text(), QStringLiteral("0"));
        }
    EXPECT_EQ(rows(sessions), 1);

    // A new start counts from 0 again.
    list().selectRow(0);
    window->button(commandStop)->click();
    ASSERT_TRUE(processEventsUntil([&] { return cell(0, 0) == QStringLiteral("Stopped"); }));
    EXPECT_TRUE(peerClosed(admitted.connector));
    window->button(commandStart)->click();
    ASSERT_TRUE(processEventsUntil(
        [&] { return sessions.refusalLabel(SessionEvent::BadIp)->text() == QStringLiteral("0"); }));
    EXPECT_EQ(sessions.refusalLabel(SessionEvent::TooManySessions)->text(), QStringLiteral("0"));
}

TEST_F(SessionWindowTest, EmptyWhileTheOperationIsStopped) {
    localPort = unusedTcpPort();
    store({{protocolTcp, loopback(), localPort, "127.0.0.1", remotePort, false, false}});
    open();
    window->show();
    list().selectRow(0);
    SessionWindow& sessions = openSessions();
    processEventsFor(3 * SessionWindow::refreshPeriodMs);
    EXPECT_EQ(rows(sessions), 0);

    window->button(commandStart)->click();
    SessionEnds a = connect();
    ASSERT_TRUE(pingBothWays(a));
    ASSERT_TRUE(processEventsUntil([&] { return rows(sessions) == 1; }));
    window->button(commandStop)->click();
    ASSERT_TRUE(processEventsUntil([&] { return cell(0, 0) == QStringLiteral("Stopped"); }));
    ASSERT_TRUE(processEventsUntil([&] { return rows(sessions) == 0; }));
    EXPECT_TRUE(peerClosed(a.connector));
    EXPECT_EQ(sessions.operation(), recordAt(0)) << "it stays open, showing nothing";
}

TEST_F(SessionWindowTest, OneWindowPerOperationRaisedAgainAndFollowingAnEdit) {
    localPort = unusedTcpPort();
    // Each row is inserted at the top: the UDP operation ends in the second row.
    store({{protocolUdp, 0, 5353, "127.0.0.1", 53, false, false},
           {protocolTcp, loopback(), localPort, "127.0.0.1", remotePort, false, false}});
    open();
    window->show();
    list().selectRow(0);
    SessionWindow& first = openSessions();
    window->runCommand(commandSessions);
    EXPECT_EQ(window->sessionWindows().windowOf(recordAt(0)), &first);
    int shownWindows = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        shownWindows += qobject_cast<SessionWindow*>(widget) != nullptr;
    EXPECT_EQ(shownWindows, 1);

    list().selectRow(1);
    window->runCommand(commandSessions);
    SessionWindow* second = window->sessionWindows().windowOf(recordAt(1));
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, &first);
    EXPECT_EQ(second->windowTitle(), QStringLiteral("Sessions — 0.0.0.0:5353"));

    // An edit moves the operation; the title follows.
    ModalAnswerer answerer;
    answerer.onNextModal([](QWidget* modal) {
        auto* dialog = qobject_cast<dialogs::OperationOptionsDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->localPortBox()->setText(QStringLiteral("5354"));
        dialog->okButton()->click();
    });
    window->runCommand(commandEdit);
    EXPECT_TRUE(processEventsUntil(
        [&] { return second->windowTitle() == QStringLiteral("Sessions — 0.0.0.0:5354"); }));

    // Closed, it is gone; the next request opens a new one.
    QPointer<SessionWindow> closed(second);
    second->closeButton()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed.isNull());
    EXPECT_EQ(window->sessionWindows().windowOf(recordAt(1)), nullptr);
    window->runCommand(commandSessions);
    EXPECT_NE(window->sessionWindows().windowOf(recordAt(1)), nullptr);
}

TEST_F(SessionWindowTest, ClosesWhenItsOperationIsDeleted) {
    const ForwardingOperation* deleted = &startOperation();
    SessionEnds a = connect();
    ASSERT_TRUE(pingBothWays(a));
    QPointer<SessionWindow> sessions(&openSessions());
    ASSERT_TRUE(processEventsUntil([&] { return rows(*sessions) == 1; }));

    ModalAnswerer answerer;
    answerer.answerMessageBoxes({QStringLiteral("Yes")});
    window->runCommand(commandDelete);
    ASSERT_TRUE(processEventsUntil([&] { return operations().rowCount() == 0; }));
    EXPECT_TRUE(peerClosed(a.connector));
    // Gone before the record was; refreshes that followed would have read a destroyed record.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(sessions.isNull());
    EXPECT_EQ(window->sessionWindows().windowOf(deleted), nullptr);
    processEventsFor(3 * SessionWindow::refreshPeriodMs);
}

TEST_F(SessionWindowTest, DeleteDisconnectsTheSelectionEscapeClosesAndDisconnectHasAMnemonic) {
    startOperation();
    SessionEnds a = connect();
    SessionEnds b = connect();
    ASSERT_TRUE(pingBothWays(a));
    ASSERT_TRUE(pingBothWays(b));
    QPointer<SessionWindow> sessions = &openSessions();
    ASSERT_TRUE(processEventsUntil([&] { return rows(*sessions) == 2; }));
    EXPECT_TRUE(sessions->disconnectButton()->text().contains(QLatin1Char('&')));

    select(*sessions, rowOf(*sessions, a.connector));
    pressKey(sessions->sessionList(), Qt::Key_Delete);
    EXPECT_TRUE(peerClosed(a.connector));
    ASSERT_TRUE(processEventsUntil([&] { return rows(*sessions) == 1; }));
    EXPECT_TRUE(pingBothWays(b)) << "only the selected session ends";

    pressKey(sessions->sessionList(), Qt::Key_Escape);
    EXPECT_TRUE(processEventsUntil([&] { return sessions.isNull(); })) << "Escape closes it";
    EXPECT_TRUE(window->isVisible()) << "and only it";
    EXPECT_TRUE(pingBothWays(b));
}

TEST(SessionWindowPlacement, OpensInsideTheScreensAvailableAreaInEachLanguageAndFont) {
    for (int pointSize : testedPointSizes) {
        for (UiLanguage language : {languageEnglish, languageGerman}) {
            SCOPED_TRACE(testing::Message() << pointSize << " pt, language " << language);
            const ApplicationFontSize font(pointSize);
            AppSettings settings;
            settings.language = language;
            ForwardingOperation operation;
            operation.localAddress = loopback();
            operation.localPort = 8080;
            // An owner near the screen's right edge, as a main window may well be.
            QWidget owner;
            const QRect available = owner.screen()->availableGeometry();
            owner.setGeometry(available.right() - 200, available.top() + 100, 300, 200);
            owner.show();
            SessionWindow sessions(operation, settings, &owner);
            sessions.show();
            processEventsFor(20);
            EXPECT_TRUE(available.contains(sessions.frameGeometry()))
                << "window " << sessions.frameGeometry().x() << "," << sessions.frameGeometry().y()
                << " " << sessions.frameGeometry().width() << "x"
                << sessions.frameGeometry().height() << " on " << available.width() << "x"
                << available.height();
            const std::vector<const QWidget*> parts = {
                sessions.closeButton(), sessions.disconnectButton(), sessions.sessionList()};
            for (const QWidget* part : parts) {
                const QRect inWindow(part->mapTo(&sessions, QPoint(0, 0)), part->size());
                EXPECT_TRUE(sessions.rect().contains(inWindow)) << part->objectName().toStdString();
            }
            for (const QLabel* label : sessions.findChildren<QLabel*>())
                EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                    << label->text().toStdString();
            sessions.forgetOperation();
        }
    }
}

} // namespace
} // namespace zavrin::test
