#include "app/main_window.h"

#include "app/main_window_menus.h"
#include "app/main_window_texts.h"
#include "app/operation_commands.h"
#include "app/process_flags.h"
#include "app/session_window.h"
#include "storage/app_settings.h"
#include "toolkit/toolkit_icon.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <QContextMenuEvent>
#include <QCursor>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSessionManager>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

namespace zavrin {

namespace {

constexpr int counterPeriodMs = 20;
constexpr int ratePeriodMs = 500;
constexpr int trayPeriodMs = 1000;
constexpr int startMinimizedDelayMs = 10;
// The shortest flush period a timer gets, also for a stored interval of 0 seconds.
constexpr int shortestFlushMs = 10;
constexpr int windowMinimumWidth = 640;
constexpr int windowMinimumHeight = 400;
// The two interface threads: the one that waits for the exit flag and this window's.
constexpr int32_t interfaceThreads = 2;

constexpr int recordRole = Qt::UserRole + 1;

void messageOfWindow(QWidget* owner, const TextPair& text, const TextPair& title,
                     UiLanguage language) {
    toolkit::messageBox(owner, toolkit::textFor(text, language), toolkit::textFor(title, language),
                        toolkit::Buttons::Ok, toolkit::Icon::Error);
}

// The low 16 bits of a stored width, as the list takes it; a negative width fits the column to
// what it shows.
int storedWidth(int32_t value) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu));
}

// A width a column gets from the defaults of either language, which the user has not dragged.
bool isDefaultWidth(int column, int width) {
    const auto index = static_cast<size_t>(column);
    return width == defaultColumnWidths(languageEnglish)[index] ||
           width == defaultColumnWidths(languageGerman)[index];
}

QTableWidgetItem* newItem(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

} // namespace

MainWindow::MainWindow(AppSettings& settings, bool serviceMode, bool startMinimizedOption,
                       ProcessFlags& flags, QWidget* parent)
    : QDialog(parent), m_settings(settings), m_serviceMode(serviceMode),
      m_startMinimizedOption(startMinimizedOption), m_flags(flags), m_timers(this) {
    m_endProcess = [](int code) {
        std::fflush(nullptr);
        std::quick_exit(code);
    };

    m_flags.MainWindowHandle.store(this);
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Halvernstack ZAVRIN"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(false);

    // Called while the session manager waits for the answer, so directly.
    if (qGuiApp)
        connect(
            qGuiApp, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager&) { saveForSessionManager(); }, Qt::DirectConnection);

    m_tray = new TrayIcon(m_settings, toolkit::programIcon(), this);
    connect(m_tray, &TrayIcon::mouse, this, [this](TrayIcon::Mouse mouse) { trayNotify(mouse); });

    buildWidgets();
    m_sessionWindows = std::make_unique<SessionWindows>(this, m_settings);

    if (m_settings.showTrayIcon && !m_settings.trayOnlyWhenMinimized)
        m_tray->addOrModify();

    m_minimizedState = false;
    m_timers.start(trayTimer, trayPeriodMs, [this] { trayUpkeep(); });
    m_timers.start(counterTimer, counterPeriodMs, [this] { m_statusPanel->counterTick(); });
    m_timers.start(rateTimer, ratePeriodMs, [this] { m_statusPanel->rateTick(); });
    m_counters.threadCount.store(interfaceThreads);
    m_counters.sessionCount.store(0);
    m_counters.pendingSetups.store(0);

    setMinimumSize(windowMinimumWidth, windowMinimumHeight);
    applyPlacement();
    applyColumns();

    loadRows(askRestart());

    if (m_settings.logging.enabled.load())
        applyFlushTimer();
    startLogWriter();

    if (m_startMinimizedOption || m_settings.startMinimized)
        m_timers.startOnce(startMinimizedTimer, startMinimizedDelayMs,
                           [this] { minimizeWindow(); });

    setWindowIcon(toolkit::programIcon());
}

MainWindow::~MainWindow() {
    m_sessionWindows.reset();
    if (m_flags.MainWindowHandle.load() == this)
        m_flags.MainWindowHandle.store(nullptr);
    stopOwnRecords();
    if (m_writerStarted)
        m_eventLog.stopWriter();
}

UiLanguage MainWindow::language() const {
    return m_settings.language;
}

void MainWindow::setProcessEnd(std::function<void(int)> endProcess) {
    m_endProcess = std::move(endProcess);
}

void MainWindow::setSettingsPath(std::string path) {
    m_settingsPath = std::move(path);
}

// --- Building -------------------------------------------------------------------------------

QPushButton* MainWindow::addButton(int commandId, const TextPair& text) {
    auto* button = new QPushButton(toolkit::textFor(text, language()), this);
    button->setObjectName(QStringLiteral("button%1").arg(commandId));
    // Enter in the list opens the row menu; no button takes it over unless it has the focus.
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, [this, commandId] { runCommand(commandId); });
    m_buttons[commandId] = button;
    return button;
}

void MainWindow::buildWidgets() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    QMenuBar* menuBar = createMenuBar(this, language());
    layout->setMenuBar(menuBar);
    for (QAction* action : menuBar->actions())
        if (QMenu* menu = action->menu())
            connect(menu, &QMenu::triggered, this,
                    [this](QAction* item) { runCommand(commandOf(item)); });

    m_statusPanel = std::make_unique<StatusPanel>(this, language(), m_counters, m_selectedCounters,
                                                  m_rateResetRequested, m_settings);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(8, 6, 8, 0);
    auto* left = new QVBoxLayout;
    left->addWidget(m_statusPanel->globalBox());

    auto* firstButtons = new QHBoxLayout;
    firstButtons->addWidget(addButton(commandNew, mainWindowText::newButton));
    firstButtons->addWidget(addButton(commandEdit, mainWindowText::editButton));
    firstButtons->addWidget(addButton(commandDelete, mainWindowText::deleteButton));
    left->addLayout(firstButtons);
    auto* secondButtons = new QHBoxLayout;
    secondButtons->addStretch();
    secondButtons->addWidget(addButton(commandStart, mainWindowText::startButton));
    secondButtons->addWidget(addButton(commandStop, mainWindowText::stopButton));
    secondButtons->addStretch();
    left->addLayout(secondButtons);
    left->addStretch();

    // Receives the Enter key where the window wants a default button; it is
    // never shown, Enter is handled by keyPressEvent.
    QPushButton* enterKey = addButton(commandEnterKey, TextPair{"", ""});
    enterKey->hide();

    m_listCaption = new QLabel(toolkit::textFor(mainWindowText::listCaption, language()), this);
    m_listCaption->setObjectName(QStringLiteral("label1000"));
    left->addWidget(m_listCaption);

    top->addLayout(left, 0);
    top->addWidget(m_statusPanel->selectedBox(), 1);
    layout->addLayout(top);

    buildList();
    layout->addWidget(m_list, 1);

    for (int id : {commandEdit, commandDelete, commandStart, commandStop})
        m_buttons[id]->setEnabled(false);
}

void MainWindow::buildList() {
    m_list = new QTableWidget(0, columnCount, this);
    m_list->setObjectName(QStringLiteral("list1001"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setShowGrid(true);
    m_list->setWordWrap(false);
    m_list->setSortingEnabled(false);
    m_list->verticalHeader()->hide();
    // One line of text per row, as a report list shows it.
    m_list->verticalHeader()->setDefaultSectionSize(m_list->fontMetrics().height() + 6);
    m_list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The selection stays visible when the list loses the focus.
    QPalette palette = m_list->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    m_list->setPalette(palette);

    QHeaderView* header = m_list->horizontalHeader();
    header->setSectionsMovable(true);
    header->setSectionsClickable(true);
    header->setHighlightSections(false);
    // The last column fills what the others leave of the list.
    header->setStretchLastSection(true);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionResizeMode(QHeaderView::Interactive);

    m_list->installEventFilter(this);
    m_list->viewport()->installEventFilter(this);
    connectList();
}

void MainWindow::applyPlacement() {
    const WindowRect& rect = m_settings.windowRect;
    if (rect.top != rect.bottom)
        setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    if (m_settings.windowMaximized & 1)
        setWindowState(windowState() | Qt::WindowMaximized);
}

void MainWindow::applyColumns() {
    QStringList headings;
    for (int column = 0; column < columnCount; ++column) {
        headings << columnHeading(column, language());
        m_list->setColumnWidth(column, insertedColumnWidth(column, language()));
    }
    m_list->setHorizontalHeaderLabels(headings);

    QHeaderView* header = m_list->horizontalHeader();
    for (int position = 0; position < columnCount; ++position) {
        int32_t& column = m_settings.columnOrder[static_cast<size_t>(position)];
        if (column < 0 || column >= columnCount)
            column = position;
        // Moving one column at a time keeps the order a permutation even when the stored one
        // repeats a column.
        header->moveSection(header->visualIndex(column), position);
    }
    for (int column = 0; column < columnCount; ++column) {
        const int width = storedWidth(m_settings.columnWidths[static_cast<size_t>(column)]);
        if (width < 0)
            m_list->resizeColumnToContents(column);
        else if (isDefaultWidth(column, width))
            // Never dragged: wide enough for its heading in this language and font.
            m_list->setColumnWidth(column, std::max(width, header->sectionSizeHint(column)));
        else
            m_list->setColumnWidth(column, width);
    }
}

bool MainWindow::askRestart() {
    if (m_settings.runningAtLoad <= 0)
        return false;
    if (m_settings.restartPolicy == 0)
        return true;
    if (m_settings.restartPolicy == 2)
        return false;
    // A service has nobody to answer; it runs to keep its operations running.
    if (m_serviceMode)
        return true;
    const int answer =
        toolkit::messageBox(this, toolkit::textFor(mainWindowText::restartQuestion, language()),
                            toolkit::textFor(mainWindowText::restartTitle, language()),
                            toolkit::Buttons::YesNo, toolkit::Icon::Question);
    return answer == toolkit::IDYES;
}

void MainWindow::loadRows(bool restart) {
    toolkit::WaitCursor wait;
    // The window owns the records while it is open; the settings get them back at close.
    m_records = std::move(m_settings.operations);
    m_settings.operations.clear();
    for (const std::unique_ptr<ForwardingOperation>& owned : m_records) {
        ForwardingOperation& record = *owned;
        record.starting.store(false);
        const int rowsBefore = m_list->rowCount();
        m_list->insertRow(0);
        if (m_list->rowCount() != rowsBefore + 1)
            break;
        QTableWidgetItem* status = newItem(rowStatusText(RowStatus::Stopped, language()));
        status->setData(recordRole, QVariant::fromValue(reinterpret_cast<quintptr>(&record)));
        m_list->setItem(0, statusColumn, status);
        fillRow(0);
        attachRecord(record);
        if (record.running.load()) {
            record.running.store(false);
            if (restart) {
                setSelectionMark(0);
                startOperation(0);
            }
        }
    }
}

void MainWindow::startLogWriter() {
    m_counters.threadCount.fetch_add(1);
    m_writerStarted = m_eventLog.startWriter(m_settings.logging);
    if (!m_writerStarted)
        m_counters.threadCount.fetch_sub(1);
}

void MainWindow::applyFlushTimer() {
    if (!m_settings.logging.enabled.load()) {
        m_timers.kill(flushTimer);
        return;
    }
    const int64_t periodMs = std::clamp<int64_t>(
        int64_t{m_settings.logging.flushIntervalSeconds} * 1000, shortestFlushMs, INT_MAX);
    m_timers.start(flushTimer, static_cast<int>(periodMs), [this] { m_eventLog.flushTick(); });
}

// --- Rows -------------------------------------------------------------------------------------

QPushButton* MainWindow::button(int commandId) const {
    auto it = m_buttons.find(commandId);
    return it == m_buttons.end() ? nullptr : it->second;
}

ForwardingOperation* MainWindow::recordAt(int row) const {
    if (row < 0 || row >= m_list->rowCount())
        return nullptr;
    QTableWidgetItem* item = m_list->item(row, statusColumn);
    if (!item)
        return nullptr;
    return reinterpret_cast<ForwardingOperation*>(item->data(recordRole).value<quintptr>());
}

int MainWindow::rowOf(const ForwardingOperation* record) const {
    if (!record)
        return -1;
    for (int row = 0; row < m_list->rowCount(); ++row)
        if (recordAt(row) == record)
            return row;
    return -1;
}

int MainWindow::selectionMark() const {
    return rowOf(m_markRecord);
}

void MainWindow::setSelectionMark(int row) {
    m_markRecord = recordAt(row);
}

ForwardingOperation* MainWindow::selectedRecord(SelectionCheck check) {
    const int mark = selectionMark();
    ForwardingOperation* record = m_list->rowCount() == 0 ? nullptr : recordAt(mark);
    if (!record && check == SelectionCheck::WithMessage)
        messageOfWindow(this, mainWindowText::noItemSelected, mainWindowText::noItemSelectedTitle,
                        language());
    return record;
}

void MainWindow::fillRow(int row) {
    const ForwardingOperation* record = recordAt(row);
    if (!record)
        return;
    for (int column = 1; column < columnCount; ++column) {
        const QString text = columnText(*record, column, language());
        if (QTableWidgetItem* item = m_list->item(row, column))
            item->setText(text);
        else
            m_list->setItem(row, column, newItem(text));
    }
}

void MainWindow::setRowStatus(const ForwardingOperation* record, RowStatus status) {
    setRowStatus(record, rowStatusText(status, language()));
}

void MainWindow::setRowStatus(const ForwardingOperation* record, const QString& text) {
    if (QThread::currentThread() == thread()) {
        applyRowStatus(record, text);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, record, text] { applyRowStatus(record, text); }, Qt::QueuedConnection);
}

void MainWindow::applyRowStatus(const ForwardingOperation* record, const QString& text) {
    const int row = rowOf(record);
    if (row < 0)
        return;
    if (QTableWidgetItem* item = m_list->item(row, statusColumn))
        item->setText(text);
}

void MainWindow::updateButtons(int row) {
    if (row == -1)
        row = selectionMark();
    ForwardingOperation* record = m_list->rowCount() == 0 ? nullptr : recordAt(row);
    if (!record) {
        for (int id : {commandStart, commandStop, commandEdit, commandDelete})
            m_buttons[id]->setEnabled(false);
        m_selectedCounters.clear();
        requestRateReset();
        return;
    }
    m_buttons[commandEdit]->setEnabled(true);
    m_buttons[commandDelete]->setEnabled(true);
    const bool running = record->running.load();
    m_buttons[commandStart]->setEnabled(!running);
    m_buttons[commandStop]->setEnabled(running);
    // A pending reset stays requested even when this row's figures were shown already: it
    // belongs to a change the rate tick has not seen yet.
    const bool changed = !m_selectedCounters.bytesPointAt(record);
    m_selectedCounters.pointAt(*record);
    if (changed)
        requestRateReset();
}

void MainWindow::attachRecord(ForwardingOperation& record) {
    record.attach(m_counters, m_eventLog, m_settings.logging, m_settings.language);
}

int MainWindow::insertRowAtTop(std::unique_ptr<ForwardingOperation> record, RowStatus status) {
    if (!record)
        return -1;
    ForwardingOperation* raw = record.get();
    attachRecord(*raw);
    const int rowsBefore = m_list->rowCount();
    m_list->insertRow(0);
    if (m_list->rowCount() != rowsBefore + 1)
        return -1;
    m_records.push_back(std::move(record));
    QTableWidgetItem* item = newItem(rowStatusText(status, language()));
    item->setData(recordRole, QVariant::fromValue(reinterpret_cast<quintptr>(raw)));
    m_list->setItem(0, statusColumn, item);
    fillRow(0);
    return 0;
}

std::unique_ptr<ForwardingOperation> MainWindow::removeRow(const ForwardingOperation* record) {
    if (QThread::currentThread() == thread())
        return takeRow(record);
    std::unique_ptr<ForwardingOperation> taken;
    QMetaObject::invokeMethod(
        this, [this, record, &taken] { taken = takeRow(record); }, Qt::BlockingQueuedConnection);
    return taken;
}

std::unique_ptr<ForwardingOperation> MainWindow::takeRow(const ForwardingOperation* record) {
    const int row = rowOf(record);
    if (row < 0)
        return nullptr;
    // The record is destroyed once it is taken; its session window lets go of it first.
    m_sessionWindows->closeFor(record);
    if (m_markRecord == record)
        m_markRecord = nullptr;
    if (m_selectedCounters.threadCount.load() == &record->threadCount ||
        m_selectedCounters.bytesPointAt(record)) {
        m_selectedCounters.clear();
        requestRateReset();
    }
    m_list->removeRow(row);
    auto owned = std::find_if(m_records.begin(), m_records.end(), [record](const auto& candidate) {
        return candidate.get() == record;
    });
    if (owned == m_records.end())
        return nullptr;
    std::unique_ptr<ForwardingOperation> taken = std::move(*owned);
    m_records.erase(owned);
    return taken;
}

// --- Start ------------------------------------------------------------------------------------

void MainWindow::onStartOperation() {
    ForwardingOperation* record = selectedRecord(SelectionCheck::WithMessage);
    if (!record)
        return;
    if (record->stopping.load() || heldByCommandWorker(*this, *record)) {
        messageOfWindow(this, mainWindowText::notWhileStarting,
                        mainWindowText::notWhileStoppingTitle, language());
        return;
    }
    startOperation(rowOf(record));
}

void MainWindow::startOperation(int row) {
    ForwardingOperation* record = recordAt(row);
    if (!record)
        return;
    {
        toolkit::WaitCursor wait;
        record->start();
    }
    setRowStatus(record, statusAfterStart(*record));
    m_selectedCounters.pointBytesAt(*record);
    requestRateReset();
}

// --- List notifications -----------------------------------------------------------------------

void MainWindow::connectList() {
    connect(m_list, &QTableWidget::itemChanged, this,
            [this](QTableWidgetItem* item) { onItemChanged(item->row()); });
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection&) {
                std::vector<int> rows;
                for (const QModelIndex& index : selected.indexes())
                    if (std::find(rows.begin(), rows.end(), index.row()) == rows.end())
                        rows.push_back(index.row());
                for (int row : rows) {
                    m_markRecord = recordAt(row);
                    updateButtons(row);
                }
            });
    connect(m_list->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current, const QModelIndex&) {
                // A row that only gained the focus; a selected one was handled above.
                if (current.isValid() && !m_list->selectionModel()->isRowSelected(current.row()))
                    updateButtons(current.row());
            });
    connect(m_list->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int column) { sortByColumn(column); });
    connect(m_list, &QTableWidget::cellDoubleClicked, this,
            [this](int, int) { showRowMenu(QCursor::pos()); });
}

void MainWindow::onItemChanged(int) {
    // Status words of the workers land here, so their rows' buttons follow.
    updateButtons(-1);
}

void MainWindow::sortByColumn(int column) {
    struct Row {
        ForwardingOperation* record;
        std::vector<QTableWidgetItem*> items;
    };
    const ForwardingOperation* selected = nullptr;
    const QModelIndexList selection = m_list->selectionModel()->selectedRows();
    if (!selection.isEmpty())
        selected = recordAt(selection.first().row());
    const ForwardingOperation* current = recordAt(m_list->currentRow());

    const QSignalBlocker blockList(m_list);
    const QSignalBlocker blockSelection(m_list->selectionModel());
    std::vector<Row> rows;
    for (int row = 0; row < m_list->rowCount(); ++row) {
        Row taken{recordAt(row), {}};
        for (int c = 0; c < columnCount; ++c)
            taken.items.push_back(m_list->takeItem(row, c));
        rows.push_back(std::move(taken));
    }
    const int direction = m_sortDirection;
    std::stable_sort(rows.begin(), rows.end(), [column, direction](const Row& a, const Row& b) {
        return compareOperations(a.record, b.record, column, direction) < 0;
    });
    for (int row = 0; row < static_cast<int>(rows.size()); ++row)
        for (int c = 0; c < columnCount; ++c)
            m_list->setItem(row, c, rows[static_cast<size_t>(row)].items[static_cast<size_t>(c)]);

    m_list->selectionModel()->clearSelection();
    if (int row = rowOf(current); row >= 0)
        m_list->selectionModel()->setCurrentIndex(m_list->model()->index(row, 0),
                                                  QItemSelectionModel::NoUpdate);
    if (int row = rowOf(selected); row >= 0)
        m_list->selectRow(row);
    m_list->viewport()->update();
    m_sortDirection = -m_sortDirection;
}

// --- Menus and keys ---------------------------------------------------------------------------

void MainWindow::runCommand(int commandId) {
    switch (commandId) {
    case commandNew:
        onNewOperation();
        break;
    case commandEdit:
        onEditOperation();
        break;
    case commandDelete:
        onDeleteOperation();
        break;
    case commandStart:
        onStartOperation();
        break;
    case commandStop:
        onStopOperation();
        break;
    case commandSessions:
        onSessions();
        break;
    case commandEnterKey:
        showRowMenuAtSelection();
        break;
    case commandExit:
        m_exitChosen = true;
        runCloseSequence();
        // Exit ends the process in service mode too.
        if (m_flags.ServiceStopFlag.load())
            endProcess(0);
        break;
    case commandMiscellaneous:
        onMiscSettings();
        break;
    case commandAutomaticLogging:
        onLoggingSettings();
        break;
    case commandHelp:
        onHelp();
        break;
    case commandAbout:
        onAbout();
        break;
    case commandRestore:
        restoreWindow();
        break;
    case commandMinimize:
        minimizeWindow();
        break;
    default:
        break;
    }
}

void MainWindow::showRowMenu(const QPoint& globalPosition) {
    const ForwardingOperation* record = selectedRecord(SelectionCheck::Silent);
    if (!record)
        return;
    std::unique_ptr<QMenu> menu = createRowMenu(language(), record->running.load());
    const int command = commandOf(menu->exec(globalPosition));
    menu.reset();
    if (command)
        runCommand(command);
}

void MainWindow::showRowMenuAtSelection() {
    const int row = selectionMark();
    if (row < 0)
        return;
    const QRect rect = m_list->visualRect(m_list->model()->index(row, 0));
    showRowMenu(m_list->viewport()->mapToGlobal(rect.center()));
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && !qobject_cast<QPushButton*>(focusWidget())) {
        runCommand(commandEnterKey);
        return;
    }
    // Escape never closes the window; reject() ignores it.
    QDialog::keyPressEvent(event);
}

void MainWindow::reject() {}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == m_list || watched == m_list->viewport()) &&
        event->type() == QEvent::ContextMenu) {
        auto* menuEvent = static_cast<QContextMenuEvent*>(event);
        if (menuEvent->reason() == QContextMenuEvent::Mouse)
            showRowMenu(menuEvent->globalPos());
        else
            showRowMenuAtSelection();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace zavrin
