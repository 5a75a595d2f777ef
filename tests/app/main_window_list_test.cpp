#include "app/main_window_fixture.h"
#include "app/main_window_menus.h"
#include "gui_support/modal_answerer.h"
#include "gui_support/mouse.h"
#include "gui_support/typing.h"

#include <cstring>

#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>

using namespace zavrin;
using namespace zavrin::test;

namespace {

uint32_t address(unsigned a, unsigned b, unsigned c, unsigned d) {
    const unsigned char bytes[4] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                                    static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
    uint32_t value;
    std::memcpy(&value, bytes, 4);
    return value;
}

// The file's order: the first record is the bottom row.
const std::vector<StoredOperation> threeOperations = {
    {protocolTcp, address(127, 0, 0, 1), 8080, "example.org", 80, false, false},
    {protocolUdp, 0, 53, " \t ", 5353, false, false},
    {protocolTcp, address(10, 0, 0, 1), 22, "ignored.example", 2222, true, false},
};

QStringList rowTexts(QTableView& list, int row) {
    QStringList result;
    for (int column = 0; column < list.model()->columnCount(); ++column)
        result << list.model()->index(row, column).data().toString();
    return result;
}

QPoint rowCenter(QTableView& list, int row) {
    return list.visualRect(list.model()->index(row, 1)).center();
}

} // namespace

TEST_F(MainWindowTest, StoredOperationsOpenAsRowsBottomRowFirstInTheFile) {
    store(threeOperations);
    settings.columnWidths = {81, 62, 110, 70, 155, 95};
    settings.columnOrder = {9, 1, 2, 3, 4, 5};
    open();

    ASSERT_EQ(rows(), 3);
    EXPECT_EQ(rowTexts(list(), 0),
              (texts("Stopped", "TCP", "10.0.0.1", "22", QStringLiteral("~\\_Client_/~"), "2222")));
    EXPECT_EQ(rowTexts(list(), 1),
              (texts("Stopped", "UDP", "0.0.0.0", "53", QStringLiteral("~\\_Client_/~"), "5353")));
    EXPECT_EQ(rowTexts(list(), 2),
              (texts("Stopped", "TCP", "127.0.0.1", "8080", "example.org", "80")));
    EXPECT_EQ(recordAt(2)->localPort, 8080);
    EXPECT_EQ(operations().rowOf(recordAt(1)), 1);
    EXPECT_TRUE(settings.operations.empty()) << "the window holds the records while it is open";

    QStringList headings;
    for (int column = 0; column < 6; ++column)
        headings << heading(column);
    EXPECT_EQ(headings, (texts("Status", "Protocol", "Local IP", "Local port", "Forward to host",
                               "Forward to port")));
    const int widths[] = {81, 62, 110, 70, 155, 95};
    for (int column = 0; column < 6; ++column) {
        EXPECT_EQ(list().columnWidth(column), widths[column]) << column;
        EXPECT_EQ(list().horizontalHeader()->logicalIndex(column), column);
    }
    EXPECT_EQ(settings.columnOrder, (ColumnValues{0, 1, 2, 3, 4, 5}));

    // Nothing is selected yet: only New works.
    EXPECT_TRUE(window->button(commandNew)->isEnabled());
    for (int id : {commandEdit, commandDelete, commandStart, commandStop})
        EXPECT_FALSE(window->button(id)->isEnabled()) << id;
    EXPECT_EQ(operations().markedRecord(), nullptr);
}

TEST_F(MainWindowTest, GermanWindowTextsAndMenus) {
    settings.language = languageGerman;
    store(threeOperations);
    open();
    EXPECT_EQ(cell(0, 0), QStringLiteral("Gestoppt"));
    EXPECT_EQ(cell(0, 4), QStringLiteral("~\\_Klient_/~"));
    EXPECT_EQ(heading(4), QStringLiteral("Entfernte Adresse"));
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("label1000"))->text(),
              QStringLiteral("Portweiterleitungaktivitäten:"));
    EXPECT_EQ(window->button(commandEdit)->text(), QStringLiteral("Ändern"));
    EXPECT_EQ(window->button(commandDelete)->text(), QStringLiteral("Entfernen"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Halvernstack ZAVRIN"));

    QStringList menus;
    for (QAction* action : window->findChild<QMenuBar*>()->actions())
        menus << action->text();
    EXPECT_EQ(menus, (texts("&Datei", "&Einstellungen", "&Hilfe")));
    const auto* logging = window->findChild<QAction*>(QStringLiteral("command32781"));
    ASSERT_NE(logging, nullptr);
    EXPECT_EQ(logging->text(), QStringLiteral("&Automatische Protokollierung"));
}

TEST_F(MainWindowTest, StoredColumnOrderIsAppliedAndGatheredBack) {
    store(threeOperations);
    settings.columnOrder = {5, 4, 3, 2, 1, 0};
    settings.columnWidths = {70, -1, 100, 0x10050, 150, 90}; // only the low 16 bits count
    open();
    QHeaderView* header = list().horizontalHeader();
    for (int position = 0; position < 6; ++position)
        EXPECT_EQ(header->logicalIndex(position), 5 - position);
    EXPECT_EQ(list().columnWidth(3), 0x50);
    EXPECT_GT(list().columnWidth(1), 0) << "a negative width fits the column";

    // The user drags "Status" to the front again and widens "Local IP".
    header->moveSection(header->visualIndex(0), 0);
    list().setColumnWidth(2, 133);
    window->close();
    ASSERT_EQ(exitCodes, (std::vector<int>{0}));
    EXPECT_EQ(settings.columnOrder, (ColumnValues{0, 5, 4, 3, 2, 1}));
    EXPECT_EQ(settings.columnWidths[2], 133);
}

// The width a heading needs so that the list does not cut it.
int headingWidth(const QTableView& list, int column) {
    const QHeaderView* header = list.horizontalHeader();
    const QString heading = list.model()->headerData(column, Qt::Horizontal).toString();
    return header->fontMetrics().horizontalAdvance(heading) +
           2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
}

TEST_F(MainWindowTest, DefaultWidthsShowEveryHeadingWholeAndTheLastColumnFillsTheList) {
    for (const UiLanguage language : {languageEnglish, languageGerman}) {
        SCOPED_TRACE(language ? "German" : "English");
        settings.language = language;
        settings.columnWidths = defaultColumnWidths(language);
        open();
        window->resize(900, 500);
        window->show();
        ASSERT_TRUE(processEventsUntil([&] { return window->isVisible(); }));
        for (int column = 0; column < 6; ++column) {
            EXPECT_GE(list().columnWidth(column), headingWidth(list(), column))
                << heading(column).toStdString();
            EXPECT_GE(list().columnWidth(column),
                      defaultColumnWidths(language)[static_cast<size_t>(column)]);
        }
        // Nothing of the list stays empty to the right of the last column.
        EXPECT_EQ(list().horizontalHeader()->length(), list().viewport()->width());
        window.reset();
    }
}

TEST_F(MainWindowTest, DraggedWidthsStayAsStoredEvenWhereTheyCutTheHeading) {
    settings.language = languageGerman;
    settings.columnWidths = {50, 64, 105, 40, 150, 85}; // "Status" and "Lokaler Port" narrowed
    open();
    window->resize(900, 500);
    window->show();
    EXPECT_EQ(list().columnWidth(0), 50);
    EXPECT_EQ(list().columnWidth(3), 40);
    EXPECT_LT(list().columnWidth(3), headingWidth(list(), 3));
    EXPECT_GE(list().columnWidth(1), headingWidth(list(), 1)) << "a default width still widens";
}

namespace {

struct RestartCase {
    int32_t restartPolicy;
    int runningMarks;
    const char* answer; // "" when no question may appear
    bool restarted;
};

} // namespace

class RestartTest : public MainWindowTest, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(RestartTest, RestartPolicyDecidesBeforeAnyRowExists) {
    const RestartCase& c = GetParam();
    // Two marked records on loopback port 0, so a restart can really listen; one stays unmarked.
    store({{protocolTcp, address(127, 0, 0, 1), 0, "127.0.0.1", 9, false, c.runningMarks > 0},
           {protocolTcp, address(127, 0, 0, 1), 0, "127.0.0.1", 9, false, false},
           {protocolTcp, address(127, 0, 0, 1), 0, "127.0.0.1", 9, false, c.runningMarks > 1}});
    settings.restartPolicy = c.restartPolicy;

    // Answers the question like a person and notes what the list held while it showed.
    QStringList titles;
    QStringList boxTexts;
    int rowsAtQuestion = -1;
    QTimer answerer;
    answerer.setInterval(5);
    QObject::connect(&answerer, &QTimer::timeout, &answerer, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        titles << box->windowTitle();
        boxTexts << box->text();
        auto* shown = flags.MainWindowHandle.load();
        auto* table = shown ? shown->findChild<QTableView*>() : nullptr;
        rowsAtQuestion = table ? table->model()->rowCount() : -2;
        if (!pressButton(box, QString::fromLatin1(c.answer)))
            box->reject();
    });
    answerer.start();
    open();
    answerer.stop();

    if (*c.answer) {
        ASSERT_EQ(titles.size(), 1);
        EXPECT_EQ(titles[0], QStringLiteral("Start last running operation(s)?"));
        EXPECT_EQ(
            boxTexts[0],
            QStringLiteral(
                "Would you like to start the previously running Port Forwarding Operation(s)?"));
        EXPECT_EQ(rowsAtQuestion, 0);
    } else {
        EXPECT_TRUE(titles.isEmpty());
    }

    ASSERT_EQ(rows(), 3);
    // Rows bottom-up are the stored order: the marks sat on rows 2 and 0.
    const QString marked = c.restarted ? QStringLiteral("Started") : QStringLiteral("Stopped");
    EXPECT_EQ(cell(2, 0), c.runningMarks > 0 ? marked : QStringLiteral("Stopped"));
    EXPECT_EQ(cell(1, 0), QStringLiteral("Stopped"));
    EXPECT_EQ(cell(0, 0), c.runningMarks > 1 ? marked : QStringLiteral("Stopped"));
    EXPECT_EQ(recordAt(2)->running.load(), c.restarted && c.runningMarks > 0);
    EXPECT_FALSE(recordAt(1)->running.load());
    for (int row = 0; row < 3; ++row)
        EXPECT_FALSE(recordAt(row)->starting.load());
    if (c.restarted) {
        EXPECT_EQ(selectionMark(), 0) << "the last restarted row is marked";
    }

    // The next exit stores the marks as they stand now.
    window->close();
    ASSERT_EQ(settings.operations.size(), 3u);
    EXPECT_EQ(settings.operations[0]->running.load(), c.restarted && c.runningMarks > 0);
    EXPECT_FALSE(settings.operations[1]->running.load());
}

INSTANTIATE_TEST_SUITE_P(
    Policies, RestartTest,
    ::testing::Values(RestartCase{0, 2, "", true}, RestartCase{1, 2, "Yes", true},
                      RestartCase{1, 2, "No", false}, RestartCase{2, 2, "", false},
                      RestartCase{1, 0, "", false}, RestartCase{0, 0, "", false}));

TEST_F(MainWindowTest, HeadingClicksSortAndFlipTheDirection) {
    store({{protocolTcp, 0, 100, "beta", 1, false, false},
           {protocolUdp, 0, 300, "Alpha", 2, false, false},
           {protocolTcp, 0, 200, "gamma", 3, false, false}});
    open();
    window->resize(800, 500);
    window->show();
    list().selectRow(rows() - 1); // the record on port 100
    const ForwardingOperation* selected = recordAt(rows() - 1);

    auto column = [&](int c) {
        QStringList result;
        for (int row = 0; row < rows(); ++row)
            result << cell(row, c);
        return result;
    };
    clickHeading(list(), 3);
    EXPECT_EQ(column(3), (texts("300", "200", "100")));
    EXPECT_EQ(column(4), (texts("Alpha", "gamma", "beta"))) << "rows move as a whole";
    EXPECT_EQ(column(1), (texts("UDP", "TCP", "TCP")));
    clickHeading(list(), 3);
    EXPECT_EQ(column(3), (texts("100", "200", "300")));
    // The host column after two flips sorts ascending again, without regard to case.
    clickHeading(list(), 4);
    EXPECT_EQ(column(4), (texts("Alpha", "beta", "gamma")));
    EXPECT_EQ(recordAt(selectionMark()), selected);
    EXPECT_EQ(list().selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(list().selectionModel()->selectedRows().first().row(), 1);

    // The sorted order is the order saved: bottom row first.
    window->close();
    ASSERT_EQ(settings.operations.size(), 3u);
    EXPECT_EQ(settings.operations[0]->remoteHost, "gamma");
    EXPECT_EQ(settings.operations[2]->remoteHost, "Alpha");
}

TEST_F(MainWindowTest, HostHeadingFirstSortsAscending) {
    store({{protocolTcp, 0, 1, "b.example", 1, false, false},
           {protocolTcp, 0, 2, "C.example", 1, false, false},
           {protocolTcp, 0, 3, "a.example", 1, false, false}});
    open();
    window->show();
    clickHeading(list(), 4);
    EXPECT_EQ(cell(0, 4), QStringLiteral("a.example"));
    EXPECT_EQ(cell(1, 4), QStringLiteral("b.example"));
    EXPECT_EQ(cell(2, 4), QStringLiteral("C.example"));
}

TEST_F(MainWindowTest, DoubleAndRightClickOpenTheRowMenuWithTheRightItemGrayed) {
    store({{protocolTcp, address(127, 0, 0, 1), 0, "127.0.0.1", 9, false, false},
           {protocolTcp, address(127, 0, 0, 1), 0, "127.0.0.1", 9, false, false}});
    open();
    window->resize(800, 500);
    window->show();
    QWidget* viewport = list().viewport();

    {
        PopupWatcher watcher;
        doubleClick(viewport, rowCenter(list(), 1));
        ASSERT_TRUE(watcher.seen().opened) << "a double click opens the menu, no dialog";
        EXPECT_EQ(watcher.seen().objectName, QStringLiteral("rowMenu"));
        EXPECT_TRUE(watcher.seen().enabled(commandStart));
        EXPECT_FALSE(watcher.seen().enabled(commandStop));
        EXPECT_TRUE(watcher.seen().enabled(commandEdit));
        EXPECT_TRUE(watcher.seen().enabled(commandDelete));
    }
    EXPECT_EQ(selectionMark(), 1);

    // Start chosen from the menu starts the row's record; the menu then grays Start.
    {
        PopupWatcher watcher(commandStart);
        rightClick(viewport, rowCenter(list(), 1));
        ASSERT_TRUE(watcher.seen().opened);
    }
    EXPECT_EQ(cell(1, 0), QStringLiteral("Started"));
    {
        PopupWatcher watcher;
        rightClick(viewport, rowCenter(list(), 1));
        ASSERT_TRUE(watcher.seen().opened);
        EXPECT_FALSE(watcher.seen().enabled(commandStart));
        EXPECT_TRUE(watcher.seen().enabled(commandStop));
    }
    // The other row is stopped.
    {
        PopupWatcher watcher;
        rightClick(viewport, rowCenter(list(), 0));
        ASSERT_TRUE(watcher.seen().opened);
        EXPECT_TRUE(watcher.seen().enabled(commandStart));
    }
    // Enter shows the same menu at the selected row.
    {
        PopupWatcher watcher;
        list().setFocus();
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &enter);
        ASSERT_TRUE(watcher.seen().opened);
    }
}

TEST_F(MainWindowTest, NoMenuWithoutASelectedRecordAndEscapeKeepsTheWindow) {
    open();
    window->show();
    PopupWatcher watcher;
    rightClick(list().viewport(), QPoint(20, 20));
    processEventsFor(50);
    EXPECT_FALSE(watcher.seen().opened);

    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &escape);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(exitCodes.empty());
}

TEST_F(MainWindowTest, SelectionAndWorkerStatusWordsUpdateTheButtons) {
    store({{protocolTcp, address(127, 0, 0, 1), 0, "127.0.0.1", 9, false, false},
           {protocolTcp, address(127, 0, 0, 1), 0, "127.0.0.1", 9, false, false}});
    open();
    window->show();
    list().selectRow(0);
    ForwardingOperation* record = recordAt(0);
    EXPECT_EQ(operations().markedRecord(), record);
    EXPECT_TRUE(window->button(commandStart)->isEnabled());
    EXPECT_FALSE(window->button(commandStop)->isEnabled());
    EXPECT_TRUE(window->button(commandEdit)->isEnabled());
    EXPECT_EQ(window->panelInputs().selected.threadCount.load(), &record->threadCount);
    EXPECT_TRUE(window->panelInputs().rateResetRequested.load());

    window->button(commandStart)->click();
    ASSERT_TRUE(record->running.load());
    EXPECT_FALSE(window->button(commandStart)->isEnabled());
    EXPECT_TRUE(window->button(commandStop)->isEnabled());

    // The stop worker marks the row, stops on its own thread and writes the result.
    window->button(commandStop)->click();
    EXPECT_EQ(cell(0, 0), QStringLiteral("Stopping"));
    ASSERT_TRUE(processEventsUntil([&] { return cell(0, 0) == QStringLiteral("Stopped"); }));
    EXPECT_TRUE(window->button(commandStart)->isEnabled());
    EXPECT_FALSE(window->button(commandStop)->isEnabled());
    EXPECT_TRUE(processEventsUntil([&] { return window->core().runningWorkers() == 0; }));

    // A row that only loses its selection changes nothing; the mark stays.
    list().clearSelection();
    EXPECT_TRUE(window->button(commandStart)->isEnabled());
    EXPECT_EQ(selectionMark(), 0);

    // Selecting the other row moves the panel to its record and asks for a rate reset.
    while (window->panelInputs().rateResetRequested.load())
        window->statusPanel().rateTick();
    list().selectRow(1);
    EXPECT_EQ(window->panelInputs().selected.threadCount.load(), &recordAt(1)->threadCount);
    EXPECT_TRUE(window->panelInputs().rateResetRequested.load());
}

TEST_F(MainWindowTest, RowsOfNewRecordsAndRemovalFromAWorker) {
    store(threeOperations);
    open();
    auto fresh = makeOperation({protocolUdp, 0, 7, "host.example", 8, false, false});
    ForwardingOperation* raw = fresh.get();
    EXPECT_EQ(window->core().addOperation(std::move(fresh)), 0);
    EXPECT_EQ(rows(), 4);
    EXPECT_EQ(rowTexts(list(), 0), (texts("Stopped", "UDP", "0.0.0.0", "7", "host.example", "8")));
    EXPECT_EQ(raw->refs.counters, &window->panelInputs().counters);
    EXPECT_EQ(operations().markedRecord(), nullptr) << "adding marks nothing by itself";
    operations().setSelectionMark(raw);
    EXPECT_EQ(operations().markedRecord(), raw);

    // Delete's worker removes the row from its own thread, through the window's.
    EXPECT_TRUE(window->core().deleteOperation(raw).acted());
    EXPECT_EQ(cell(0, 0), QStringLiteral("Stopping"));
    ASSERT_TRUE(processEventsUntil([&] { return rows() == 3; }));
    EXPECT_EQ(selectionMark(), -1);
    EXPECT_EQ(operations().rowOf(raw), -1);
    EXPECT_TRUE(processEventsUntil([&] { return window->core().runningWorkers() == 0; }));

    // The list hands a removed record back, once.
    ForwardingOperation* bottom = recordAt(2);
    std::unique_ptr<ForwardingOperation> taken = window->core().remove(bottom);
    EXPECT_EQ(taken.get(), bottom);
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(window->core().remove(bottom), nullptr);
}

TEST_F(MainWindowTest, NoItemSelectedMessage) {
    store(threeOperations);
    open();
    ModalAnswerer answerer;
    answerer.answerMessageBoxes({QStringLiteral("OK")});
    window->runCommand(commandStart);
    ASSERT_EQ(answerer.boxesSeen(), 1);
    EXPECT_EQ(answerer.titles()[0], QStringLiteral("No item selected"));
    EXPECT_EQ(answerer.texts()[0],
              QStringLiteral("There is no currently selected port forwarding operation."));
}

// A stopped UDP row on top and a restarted TCP row below it: the buttons, the highlighted row
// and the commands all name the restarted one, also once the list has the focus.
TEST_F(MainWindowTest, TheRestartedRowIsTheCurrentHighlightedRowTheCommandsActOn) {
    store({{protocolTcp, address(127, 0, 0, 1), 0, "127.0.0.1", 9, false, true},
           {protocolUdp, address(127, 0, 0, 1), 0, "127.0.0.1", 9, false, false}});
    settings.restartPolicy = 0;
    open();
    window->show();
    window->activateWindow();
    list().setFocus(Qt::OtherFocusReason);
    processEventsFor(50);
    ASSERT_EQ(rows(), 2);
    ASSERT_EQ(cell(0, 1), QStringLiteral("UDP"));
    ASSERT_EQ(cell(1, 0), QStringLiteral("Started"));
    ForwardingOperation* tcp = recordAt(1);

    EXPECT_EQ(selectionMark(), 1);
    EXPECT_EQ(list().currentIndex().row(), 1);
    EXPECT_TRUE(list().selectionModel()->isRowSelected(1, QModelIndex()));
    EXPECT_FALSE(list().selectionModel()->isRowSelected(0, QModelIndex()));
    EXPECT_FALSE(window->button(commandStart)->isEnabled()) << "as for the running TCP row";
    EXPECT_TRUE(window->button(commandStop)->isEnabled());
    EXPECT_EQ(window->panelInputs().selected.threadCount.load(), &tcp->threadCount);

    // The arrow key moves mark, highlight and buttons together to the UDP row; Start starts it.
    test::pressKey(&list(), Qt::Key_Up);
    EXPECT_EQ(selectionMark(), 0);
    EXPECT_EQ(list().currentIndex().row(), 0);
    ASSERT_TRUE(window->button(commandStart)->isEnabled());
    window->button(commandStart)->click();
    EXPECT_TRUE(recordAt(0)->running.load());
    EXPECT_EQ(cell(0, 0), QStringLiteral("Started"));

    window->close();
}
