#include "app/main_window.h"

#include "app/column_widths.h"
#include "app/main_window_menus.h"
#include "app/main_window_texts.h"
#include "app/process_flags.h"
#include "app/session_window.h"
#include "app/window_placement.h"
#include "storage/app_settings.h"
#include "toolkit/toolkit_icon.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <QAction>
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
#include <QTableView>
#include <QVBoxLayout>

namespace zavrin {

namespace {

constexpr int counterPeriodMs = 20;
constexpr int ratePeriodMs = 500;
constexpr int trayPeriodMs = 1000;
constexpr int startMinimizedDelayMs = 10;
constexpr int windowMinimumWidth = 640;
constexpr int windowMinimumHeight = 400;

} // namespace

MainWindow::MainWindow(AppSettings& settings, RunMode mode, StartMinimized startMinimized,
                       ProcessFlags& flags, QWidget* parent)
    : QDialog(parent), m_settings(settings), m_serviceMode(mode == RunMode::Service),
      m_startMinimizedOption(startMinimized == StartMinimized::Yes), m_flags(flags),
      m_forwarder(settings,
                  mode == RunMode::Service ? Forwarder::Journal::Yes : Forwarder::Journal::No),
      m_panelInputs(m_forwarder.counters()), m_operations(m_forwarder.core(), settings.language),
      m_commands(*this, m_forwarder.core(), settings), m_timers(this) {
    m_endProcess = [](int code) {
        std::fflush(nullptr);
        std::quick_exit(code);
    };

    m_flags.MainWindowHandle.store(this);
    setObjectName(QStringLiteral("mainWindow"));
    // Its place is the saved one, fitted to the screen here; its contents never scroll.
    setProperty("zavrinPlacesItself", true);
    setWindowTitle(QStringLiteral("Halvernstack ZAVRIN"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(false);

    // Called while the session manager waits for the answer, so directly.
    if (qGuiApp)
        connect(
            qGuiApp, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager&) { saveWhileOpen(); }, Qt::DirectConnection);

    m_tray = new TrayIcon(m_settings, toolkit::programIcon(), this);
    connect(m_tray, &TrayIcon::mouse, this, [this](TrayIcon::Mouse mouse) { trayNotify(mouse); });

    buildWidgets();
    connectPanel();
    m_sessionWindows = std::make_unique<SessionWindows>(this, m_settings);

    if (m_settings.showTrayIcon && !m_settings.trayOnlyWhenMinimized)
        m_tray->addOrModify();

    m_state.minimizedState = false;
    m_timers.start(trayTimer, trayPeriodMs, [this] { trayUpkeep(); });
    m_timers.start(counterTimer, counterPeriodMs, [this] { m_statusPanel->counterTick(); });
    m_timers.start(rateTimer, ratePeriodMs, [this] {
        m_statusPanel->rateTick();
        m_forwarder.tickRates();
    });

    fitMinimumSize();
    applyPlacement();
    applyColumns();
    keepLayoutRecorded();

    loadRows(askRestart());
    showMarkedRow();

    if (m_settings.logging.enabled.load())
        applyFlushTimer();
    m_forwarder.startLogWriter();

    if (m_startMinimizedOption || m_settings.startMinimized)
        m_timers.startOnce(startMinimizedTimer, startMinimizedDelayMs,
                           [this] { minimizeWindow(); });

    setWindowIcon(toolkit::programIcon());
    // The list first, so the arrow keys move the selection as soon as the window opens.
    m_view->setFocus(Qt::OtherFocusReason);
}

MainWindow::~MainWindow() {
    // No request may come in while the window goes.
    m_forwarder.dropControl();
    // Session windows refer to records; they go first.
    m_sessionWindows.reset();
    if (m_flags.MainWindowHandle.load() == this)
        m_flags.MainWindowHandle.store(nullptr);
    // The rows are gone with the window; the settings keep every record that had one, with the
    // columns as they stand.
    if (!m_closed)
        recordColumns();
    // Workers report to the list and the panel's inputs; none may outlive them. (A window that
    // ended through its close sequence has waited already.)
    m_forwarder.shutDown();
    // The list goes before the view does; its notifications must not reach this window's
    // members while they go.
    m_operations.disconnect(this);
    m_forwarder.core().disconnect(this);
    m_view->selectionModel()->disconnect(this);
}

UiLanguage MainWindow::language() const {
    return m_settings.language;
}

void MainWindow::setProcessEnd(std::function<void(int)> endProcess) {
    m_endProcess = std::move(endProcess);
}

void MainWindow::setSettingsPath(std::string path) {
    m_forwarder.setSettingsPath(std::move(path));
}

control::ControlListen MainWindow::openControlSocket(const std::string& path) {
    if (m_closing || m_closed)
        return control::ControlListen{control::ControlListen::Status::Failed,
                                      "the window is closing"};
    m_forwarder.onLoggingApplied([this] { applyFlushTimer(); });
    m_forwarder.onSettingsApplied([this] { miscSettingsChanged(); });
    return m_forwarder.openControlSocket(path);
}

// --- Building -------------------------------------------------------------------------------

QPushButton* MainWindow::addButton(int commandId, const TextPair& text) {
    auto* button = new QPushButton(toolkit::textFor(text, language()), this);
    button->setObjectName(QStringLiteral("button%1").arg(commandId));
    // Enter in the list opens the row menu; no button takes it over unless it has the focus.
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, action(commandId), &QAction::trigger);
    m_buttons[commandId] = button;
    return button;
}

void MainWindow::buildWidgets() {
    buildActions();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    QMenuBar* menuBar = createMenuBar(this, language());
    layout->setMenuBar(menuBar);
    for (QAction* action : menuBar->actions())
        if (QMenu* menu = action->menu())
            connect(menu, &QMenu::triggered, this,
                    [this](QAction* item) { runCommand(commandOf(item)); });

    m_statusPanel = std::make_unique<StatusPanel>(this, language(), m_panelInputs.counters,
                                                  m_panelInputs.selected,
                                                  m_panelInputs.rateResetRequested, m_settings);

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

    buildView();
    layout->addWidget(m_view, 1);

    for (int id : {commandEdit, commandDelete, commandStart, commandStop})
        m_buttons[id]->setEnabled(false);

    // Tab goes from the list through the buttons and back to the list.
    QWidget* previous = m_view;
    for (int id : {commandNew, commandEdit, commandDelete, commandStart, commandStop}) {
        setTabOrder(previous, m_buttons[id]);
        previous = m_buttons[id];
    }
}

void MainWindow::fitMinimumSize() {
    if (!m_statusPanel || !layout())
        return;
    m_statusPanel->fitToFont();
    layout()->activate();
    setMinimumSize(
        layout()->totalMinimumSize().expandedTo(QSize(windowMinimumWidth, windowMinimumHeight)));
}

bool MainWindow::event(QEvent* event) {
    const bool handled = QDialog::event(event);
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
        // A label's needs change with its font; the layout hears of it later.
        QMetaObject::invokeMethod(
            this, [this] { fitMinimumSize(); }, Qt::QueuedConnection);
        break;
    case QEvent::LayoutRequest:
        fitMinimumSize();
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::WindowStateChange:
        // The settings always hold the placement, so that a save from below the window (a
        // control request) writes it as it stands; the close sequence records its own.
        if (!m_closing && !m_closed)
            recordPlacement();
        break;
    default:
        break;
    }
    return handled;
}

void MainWindow::buildView() {
    m_view = new QTableView(this);
    m_view->setModel(&m_operations);
    m_view->setObjectName(QStringLiteral("list1001"));
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the list; the arrow keys move in it.
    m_view->setTabKeyNavigation(false);
    m_view->setShowGrid(true);
    m_view->setWordWrap(false);
    m_view->setSortingEnabled(false);
    m_view->verticalHeader()->hide();
    // One line of text per row, as a report list shows it.
    m_view->verticalHeader()->setDefaultSectionSize(m_view->fontMetrics().height() + 6);
    m_view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The selection stays visible when the list loses the focus.
    QPalette palette = m_view->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    m_view->setPalette(palette);

    QHeaderView* header = m_view->horizontalHeader();
    header->setSectionsMovable(true);
    header->setSectionsClickable(true);
    header->setHighlightSections(false);
    // The last column fills what the others leave of the list; its own width is kept apart.
    m_columnWidths = new ColumnWidths(*m_view, language());
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setSectionResizeMode(QHeaderView::Interactive);

    m_view->installEventFilter(this);
    m_view->viewport()->installEventFilter(this);
    connectView();
}

void MainWindow::applyPlacement() {
    const WindowRect& rect = m_settings.windowRect;
    // Saved on another screen, at another font or resolution: fitted into this screen.
    if (rect.top != rect.bottom)
        setGeometry(placeOnScreen(rect, *this));
    else
        resize(sizeOnScreen(*this));
    if (m_settings.windowMaximized & 1)
        setWindowState(windowState() | Qt::WindowMaximized);
}

void MainWindow::applyColumns() {
    // The headings come from the list itself.
    for (Column column : allColumns)
        m_view->setColumnWidth(columnIndex(column), insertedColumnWidth(column, language()));

    QHeaderView* header = m_view->horizontalHeader();
    for (int position = 0; position < columnCount; ++position) {
        int32_t& column = m_settings.columnOrder[static_cast<size_t>(position)];
        if (column < 0 || column >= columnCount)
            column = position;
        // Moving one column at a time keeps the order a permutation even when the stored one
        // repeats a column.
        header->moveSection(header->visualIndex(column), position);
    }
    m_columnWidths->apply(m_settings.columnWidths);
}

void MainWindow::keepLayoutRecorded() {
    // From here on the settings follow the columns and the placement as they change.
    recordColumns();
    recordPlacement();
    QHeaderView* header = m_view->horizontalHeader();
    connect(m_columnWidths, &ColumnWidths::changed, this, [this] { recordColumns(); });
    connect(header, &QHeaderView::sectionMoved, this, [this] { recordColumns(); });
}

bool MainWindow::askRestart() {
    // A service, or a program nobody can see, has nobody to answer; it runs to keep its
    // operations running.
    switch (m_forwarder.restartChoice(!m_serviceMode && !toolkit::unattended())) {
    case RestartChoice::No:
        return false;
    case RestartChoice::Yes:
        return true;
    case RestartChoice::Ask:
        break;
    }
    const int answer =
        toolkit::messageBox(this, toolkit::textFor(mainWindowText::restartQuestion, language()),
                            toolkit::textFor(mainWindowText::restartTitle, language()),
                            toolkit::Buttons::YesNo, toolkit::Icon::Question);
    return answer == toolkit::IDYES;
}

void MainWindow::loadRows(bool restart) {
    toolkit::WaitCursor wait;
    m_forwarder.loadRows(restart, [this](const ForwardingOperation& record) {
        m_operations.setSelectionMark(&record);
    });
}

void MainWindow::applyFlushTimer() {
    const std::optional<int> periodMs = m_forwarder.flushPeriodMs();
    if (!periodMs) {
        m_timers.kill(flushTimer);
        return;
    }
    m_timers.start(flushTimer, *periodMs, [this] { m_forwarder.flushTick(); });
}

// --- Rows -------------------------------------------------------------------------------------

QPushButton* MainWindow::button(int commandId) const {
    auto it = m_buttons.find(commandId);
    return it == m_buttons.end() ? nullptr : it->second;
}

// The selection check: the record of the selection mark, null when the list is empty or
// nothing is marked. The commands say "No item selected" for null.
ForwardingOperation* MainWindow::selectedRecord() const {
    return m_operations.markedRecord();
}

void MainWindow::updateButtons(int row) {
    if (row == -1)
        row = m_operations.selectionMark();
    ForwardingOperation* record = m_operations.recordAt(row);
    SelectedCounters& selected = m_panelInputs.selected;
    if (!record) {
        for (int id : {commandStart, commandStop, commandEdit, commandDelete})
            m_buttons[id]->setEnabled(false);
        selected.clear();
        m_panelInputs.requestRateReset();
        return;
    }
    m_buttons[commandEdit]->setEnabled(true);
    m_buttons[commandDelete]->setEnabled(true);
    const bool running = record->running.load();
    m_buttons[commandStart]->setEnabled(!running);
    m_buttons[commandStop]->setEnabled(running);
    // A pending reset stays requested even when this row's figures were shown already: it
    // belongs to a change the rate tick has not seen yet.
    const bool changed = !selected.bytesPointAt(record);
    selected.pointAt(*record);
    if (changed)
        m_panelInputs.requestRateReset();
}

void MainWindow::connectPanel() {
    SelectedCounters& selected = m_panelInputs.selected;
    // The panel shows the marked row's operation alone: a start from elsewhere (zavrinctl) of
    // another operation leaves it, or it would mix that one's bytes and rates with these counts.
    Operations& core = m_forwarder.core();
    connect(&core, &Operations::started, this,
            [this, &selected](const ForwardingOperation* record) {
                if (m_operations.markedRecord() != record)
                    return;
                selected.pointAt(*record);
                m_panelInputs.requestRateReset();
            });
    // On the stop worker's thread: the panel's references are atomic for it.
    connect(
        &core, &Operations::stoppedOnWorker, this,
        [this, &selected](const ForwardingOperation* record) {
            if (selected.bytesPointAt(record)) {
                selected.bytesFromConnectors.store(nullptr);
                selected.bytesFromRemote.store(nullptr);
                m_panelInputs.requestRateReset();
            }
        },
        Qt::DirectConnection);
    connect(&core, &Operations::aboutToDestroy, this,
            [this, &selected](const ForwardingOperation* record) {
                if (selected.threadCount.load() == &record->threadCount ||
                    selected.bytesPointAt(record)) {
                    selected.clear();
                    m_panelInputs.requestRateReset();
                }
            });
}

// The row the restart marked becomes the list's current and highlighted row, so that the buttons,
// the keys and the commands all act on it; the focus arriving later moves nothing.
void MainWindow::showMarkedRow() {
    const int row = m_operations.selectionMark();
    if (row < 0)
        return;
    m_view->selectionModel()->setCurrentIndex(m_operations.index(row, 0),
                                              QItemSelectionModel::ClearAndSelect |
                                                  QItemSelectionModel::Rows);
    updateButtons(row);
}

// New marks its row as the selection and shows its buttons.
void MainWindow::markNewRow(const ForwardingOperation* record) {
    const int row = m_operations.rowOf(record);
    if (row < 0)
        return;
    m_operations.setSelectionMark(record);
    m_view->selectRow(row);
    updateButtons(row);
}

// --- List notifications -----------------------------------------------------------------------

void MainWindow::connectView() {
    // A row whose texts change (the status words of the workers among them), a new row and a
    // row gone: the buttons follow the selection mark.
    connect(&m_operations, &QAbstractItemModel::dataChanged, this, [this] { updateButtons(-1); });
    connect(&m_operations, &QAbstractItemModel::rowsInserted, this, [this] { updateButtons(-1); });
    connect(&m_operations, &QAbstractItemModel::rowsRemoved, this, [this] { updateButtons(-1); });
    // A row goes before its record is destroyed (Delete); its session window lets go first.
    connect(&m_operations, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) {
                for (int row = first; row <= last; ++row)
                    if (const ForwardingOperation* record = m_operations.recordAt(row))
                        m_sessionWindows->closeFor(record);
            });
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection&) {
                std::vector<int> rows;
                for (const QModelIndex& index : selected.indexes())
                    if (std::find(rows.begin(), rows.end(), index.row()) == rows.end())
                        rows.push_back(index.row());
                for (int row : rows) {
                    m_operations.setSelectionMark(m_operations.recordAt(row));
                    updateButtons(row);
                }
            });
    connect(m_view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current, const QModelIndex&) {
                // A row that only gained the focus; a selected one was handled above.
                if (current.isValid() && !m_view->selectionModel()->isRowSelected(current.row()))
                    updateButtons(current.row());
            });
    connect(m_view->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int index) {
        if (const std::optional<Column> column = columnAt(index))
            m_operations.sortByHeading(*column);
    });
    connect(m_view, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex&) { showRowMenu(QCursor::pos()); });
}

// --- Menus and keys ---------------------------------------------------------------------------

void MainWindow::runCommand(int commandId) {
    if (QAction* command = action(commandId))
        command->trigger();
}

QAction* MainWindow::action(int commandId) const {
    auto it = m_actions.find(commandId);
    return it == m_actions.end() ? nullptr : it->second;
}

// One action per command, which every way to give it triggers: its button, the menu bar, the
// row menu, the tray menu, the Enter key and a stop signal. The items of the menus keep their
// own texts (a row menu's "&Edit" beside the button's "Edit") and carry the command's id. The
// actions stay enabled: a command refuses what it cannot do, with its message.
void MainWindow::buildActions() {
    const std::pair<int, std::function<void()>> handlers[] = {
        {commandNew, [this] { markNewRow(m_commands.runNew()); }},
        {commandEdit, [this] { m_commands.runEdit(selectedRecord()); }},
        {commandDelete, [this] { m_commands.runDelete(selectedRecord()); }},
        {commandStart, [this] { m_commands.runStart(selectedRecord()); }},
        {commandStop, [this] { m_commands.runStop(selectedRecord()); }},
        {commandSessions, [this] { onSessions(); }},
        {commandEnterKey, [this] { showRowMenuAtSelection(); }},
        {commandExit,
         [this] {
             m_state.exitChosen = true;
             runCloseSequence();
             // Exit ends the process in service mode too.
             if (m_flags.ServiceStopFlag.load())
                 endProcess(0);
         }},
        {commandMiscellaneous, [this] { onMiscSettings(); }},
        {commandAutomaticLogging, [this] { onLoggingSettings(); }},
        {commandHelp, [this] { onHelp(); }},
        {commandAbout, [this] { onAbout(); }},
        {commandRestore, [this] { restoreWindow(); }},
        {commandMinimize, [this] { minimizeWindow(); }},
    };
    for (const auto& [commandId, handler] : handlers) {
        auto* command = new QAction(this);
        command->setObjectName(QStringLiteral("action%1").arg(commandId));
        command->setData(commandId);
        connect(command, &QAction::triggered, this, handler);
        m_actions[commandId] = command;
    }
}

void MainWindow::showRowMenu(const QPoint& globalPosition) {
    const ForwardingOperation* record = selectedRecord();
    if (!record)
        return;
    std::unique_ptr<QMenu> menu = createRowMenu(
        language(), record->running.load() ? OperationState::Running : OperationState::Stopped);
    const int command = commandOf(menu->exec(globalPosition));
    menu.reset();
    if (command)
        runCommand(command);
}

void MainWindow::showRowMenuAtSelection() {
    const int row = m_operations.selectionMark();
    if (row < 0)
        return;
    const QRect rect = m_view->visualRect(m_operations.index(row, 0));
    showRowMenu(m_view->viewport()->mapToGlobal(rect.center()));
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
    if ((watched == m_view || watched == m_view->viewport()) &&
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
