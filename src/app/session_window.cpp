#include "app/session_window.h"

#include "app/session_table_model.h"
#include "app/session_window_texts.h"
#include "engine/forwarding_operation.h"
#include "engine/refusal_counts.h"
#include "platform/clock.h"
#include "platform/socket_address.h"
#include "storage/app_settings.h"
#include "toolkit/toolkit_icon.h"
#include "toolkit/toolkit_screen.h"

#include <algorithm>
#include <array>
#include <vector>

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSortFilterProxyModel>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

namespace zavrin {

namespace {

using toolkit::textFor;

static_assert(sessionWindowText::columnHeadings.size() == SessionTableModel::sessionColumns);

// Rows of the refusal counts in each of the two columns of the group box.
constexpr size_t refusalRowsPerColumn = 4;
// About the longest text each column shows, so that a column starts wide enough for it.
constexpr std::array<const char*, SessionTableModel::sessionColumns> widestTexts = {
    "255.255.255.255",
    "65535",
    "255.255.255.255:65535",
    "2000.12.31 23:59:59",
    "100:00:00",
    "1023.99 MB",
    "1023.99 MB",
    "1023.99 Kbps / 1023.99 Kbps",
};
// Lines of the list the window opens with, room permitting.
constexpr int openingListLines = 14;

} // namespace

SessionWindow::SessionWindow(ForwardingOperation& operation, const AppSettings& settings,
                             QWidget* parent)
    : QWidget(parent, Qt::Window), m_operation(&operation), m_settings(settings),
      m_language(settings.language), m_timers(this) {
    setObjectName(QStringLiteral("sessionWindow"));
    setWindowIcon(toolkit::programIcon());
    buildWidgets();
    refresh();
    m_timers.start(refreshTimer, refreshPeriodMs, [this] { refresh(); });
}

SessionWindow::~SessionWindow() = default;

QSize SessionWindow::preferredSize() const {
    const QMargins margins = layout()->contentsMargins();
    int listWidth = 2 * m_list->frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    for (int column = 0; column < SessionTableModel::sessionColumns; ++column)
        listWidth += m_list->columnWidth(column);
    const int listHeight = 2 * m_list->frameWidth() +
                           m_list->horizontalHeader()->sizeHint().height() +
                           openingListLines * m_list->verticalHeader()->defaultSectionSize();
    const QSize least = layout()->totalMinimumSize();
    const QSize hint = layout()->totalSizeHint();
    const int width = std::max(least.width(), listWidth + margins.left() + margins.right());
    // The list's own hint is its default; the rows it opens with replace it.
    const int height = hint.height() - m_list->sizeHint().height() + listHeight;
    return {width, std::max(least.height(), height)};
}

void SessionWindow::placeOnScreen() {
    QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    QScreen* screen = owner && owner->screen() ? owner->screen() : this->screen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const QMargins frame = toolkit::frameMargins(*this, owner);
    const QSize room(available.width() - frame.left() - frame.right(),
                     available.height() - frame.top() - frame.bottom());
    // Long (German) reasons break into lines where the screen is too narrow for them whole.
    if (layout()->totalMinimumSize().width() > room.width()) {
        for (QLabel* caption : m_refusalCaptions)
            caption->setWordWrap(true);
        // The group's own layout first: the window's does not look into it on its own.
        if (QLayout* group = m_refusalCaptions.front()->parentWidget()->layout()) {
            group->invalidate();
            group->activate();
        }
        layout()->invalidate();
        layout()->activate();
    }
    const QSize size = preferredSize().boundedTo(room).expandedTo(minimumSize());
    resize(size);
    // Centred on the owner, then moved as little as needed to lie inside the available area.
    const QPoint centre = owner ? owner->frameGeometry().center() : available.center();
    QRect outer(0, 0, size.width() + frame.left() + frame.right(),
                size.height() + frame.top() + frame.bottom());
    outer.moveCenter(centre);
    outer.moveLeft(
        std::max(available.left(), std::min(outer.left(), available.right() - outer.width() + 1)));
    outer.moveTop(
        std::max(available.top(), std::min(outer.top(), available.bottom() - outer.height() + 1)));
    // The client area's place, as the main window's: a frame-inclusive move lands a title bar's
    // height off where some window managers put the frame.
    setGeometry(QRect(outer.topLeft() + QPoint(frame.left(), frame.top()), size));
}

void SessionWindow::keyPressEvent(QKeyEvent* event) {
    // What the list and the buttons leave: Escape closes as in a dialog, Delete disconnects.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    if (event->matches(QKeySequence::Delete)) {
        disconnectSelected();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SessionWindow::showEvent(QShowEvent* event) {
    if (!m_placed && !event->spontaneous()) {
        m_placed = true;
        placeOnScreen();
    }
    QWidget::showEvent(event);
}

void SessionWindow::buildWidgets() {
    auto* layout = new QVBoxLayout(this);

    auto* refusals = new QGroupBox(textFor(sessionWindowText::refusalsGroup, m_language), this);
    refusals->setObjectName(QStringLiteral("refusals"));
    auto* grid = new QGridLayout(refusals);
    for (size_t i = 0; i < refusalEvents.size(); ++i) {
        const int row = static_cast<int>(i % refusalRowsPerColumn);
        const int column = static_cast<int>(i / refusalRowsPerColumn) * 2;
        auto* caption =
            new QLabel(textFor(sessionWindowText::refusalReasons[i], m_language), refusals);
        caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_refusalCaptions[i] = caption;
        auto* value = new QLabel(QStringLiteral("0"), refusals);
        value->setObjectName(QStringLiteral("refusal%1").arg(i));
        value->setMinimumWidth(60);
        grid->addWidget(caption, row, column);
        grid->addWidget(value, row, column + 1);
        m_refusalLabels[i] = value;
    }
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    layout->addWidget(refusals);

    auto* caption = new QLabel(textFor(sessionWindowText::listCaption, m_language), this);
    layout->addWidget(caption);

    m_model = new SessionTableModel(m_language, this);
    m_sorted = new QSortFilterProxyModel(this);
    m_sorted->setSourceModel(m_model);
    m_sorted->setSortRole(SessionTableModel::sortRole);
    m_sorted->setDynamicSortFilter(true);

    m_list = new QTableView(this);
    m_list->setObjectName(QStringLiteral("sessionList"));
    m_list->setModel(m_sorted);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setTabKeyNavigation(false);
    m_list->setWordWrap(false);
    m_list->verticalHeader()->hide();
    m_list->verticalHeader()->setDefaultSectionSize(m_list->fontMetrics().height() + 6);
    m_list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The selection stays visible when the list loses the focus, as in the main window.
    QPalette palette = m_list->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    m_list->setPalette(palette);
    QHeaderView* header = m_list->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setHighlightSections(false);
    header->setStretchLastSection(true);
    header->setSectionResizeMode(QHeaderView::Interactive);
    m_list->setSortingEnabled(true);
    m_list->sortByColumn(SessionTableModel::sinceColumn, Qt::AscendingOrder);
    for (int column = 0; column < SessionTableModel::sessionColumns; ++column) {
        const int text = m_list->fontMetrics().horizontalAdvance(
            QString::fromLatin1(widestTexts[static_cast<size_t>(column)]));
        m_list->setColumnWidth(column, std::max(header->sectionSizeHint(column), text + 16));
    }
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { showSessionMenu(position); });
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { updateButtons(); });
    layout->addWidget(m_list, 1);

    auto* buttons = new QHBoxLayout;
    m_disconnect = new QPushButton(textFor(sessionWindowText::disconnectButton, m_language), this);
    m_disconnect->setObjectName(QStringLiteral("disconnectButton"));
    m_disconnect->setAutoDefault(false);
    connect(m_disconnect, &QPushButton::clicked, this, [this] { disconnectSelected(); });
    m_close = new QPushButton(textFor(sessionWindowText::closeButton, m_language), this);
    m_close->setObjectName(QStringLiteral("closeButton"));
    m_close->setAutoDefault(false);
    connect(m_close, &QPushButton::clicked, this, [this] { close(); });
    buttons->addWidget(m_disconnect);
    buttons->addStretch();
    buttons->addWidget(m_close);
    layout->addLayout(buttons);
    updateButtons();
}

QLabel* SessionWindow::refusalLabel(SessionEvent event) const {
    const std::optional<size_t> index = refusalIndex(event);
    if (!index)
        return nullptr;
    return m_refusalLabels[*index];
}

QString SessionWindow::titleText() const {
    const QString local = toolkit::fromText(dottedQuad(m_operation->localAddress)) +
                          QLatin1Char(':') + QString::number(m_operation->localPort);
    return textFor(sessionWindowText::title, m_language).arg(local);
}

void SessionWindow::forgetOperation() {
    m_timers.kill(refreshTimer);
    m_operation = nullptr;
    m_model->update({}, monotonicMs());
    updateButtons();
}

void SessionWindow::refresh() {
    if (!m_operation)
        return;
    std::vector<LiveSession> sessions;
    if (m_operation->running.load())
        sessions = m_operation->liveSessions();
    m_model->setBitsPerSecond(m_settings.showBitsPerSecond);
    m_model->update(sessions, monotonicMs());

    const RefusalCounts counts = m_operation->refusals.snapshot();
    for (size_t i = 0; i < refusalEvents.size(); ++i) {
        if (counts.counts[i] == m_shownRefusals[i])
            continue;
        m_shownRefusals[i] = counts.counts[i];
        m_refusalLabels[i]->setText(QString::number(counts.counts[i]));
    }
    // An edit may have moved the operation to another address or port.
    if (const QString title = titleText(); title != windowTitle())
        setWindowTitle(title);
    updateButtons();
}

int SessionWindow::disconnectSelected() {
    if (!m_operation)
        return 0;
    std::vector<SocketAddress> connectors;
    for (const QModelIndex& index : m_list->selectionModel()->selectedRows())
        connectors.push_back(m_model->sessionAt(m_sorted->mapToSource(index).row()).connector);
    int ended = 0;
    for (const SocketAddress& connector : connectors)
        if (m_operation->disconnect(connector))
            ++ended;
    return ended;
}

void SessionWindow::showSessionMenu(const QPoint& position) {
    if (!m_operation || !m_list->selectionModel()->hasSelection())
        return;
    // Shown without a loop of its own, so that nothing can close this window while the menu
    // still runs inside one of its handlers.
    QMenu* menu = createSessionMenu(this, m_language);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu, &QMenu::triggered, this, [this](QAction* item) {
        if (item->data().toInt() == disconnectCommand)
            disconnectSelected();
    });
    menu->popup(m_list->viewport()->mapToGlobal(position));
}

void SessionWindow::updateButtons() {
    m_disconnect->setEnabled(m_operation && m_list->selectionModel()->hasSelection());
}

QMenu* createSessionMenu(QWidget* parent, UiLanguage language) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("sessionMenu"));
    QAction* item = menu->addAction(textFor(sessionWindowText::disconnectItem, language));
    item->setData(SessionWindow::disconnectCommand);
    // Shown beside the item; the Delete key in the window does the same.
    item->setShortcut(QKeySequence::Delete);
    item->setShortcutContext(Qt::WidgetShortcut);
    return menu;
}

// --- The windows of one main window -----------------------------------------------------------

SessionWindows::SessionWindows(QWidget* owner, const AppSettings& settings)
    : m_owner(owner), m_settings(settings) {}

SessionWindows::~SessionWindows() {
    for (auto& [operation, window] : m_windows)
        if (window) {
            window->forgetOperation();
            delete window.data();
        }
}

SessionWindow* SessionWindows::show(ForwardingOperation& operation) {
    if (SessionWindow* open = windowOf(&operation)) {
        if (open->isMinimized())
            open->showNormal();
        open->raise();
        open->activateWindow();
        return open;
    }
    auto* window = new SessionWindow(operation, m_settings, m_owner);
    window->setAttribute(Qt::WA_DeleteOnClose);
    m_windows[&operation] = window;
    window->show();
    return window;
}

SessionWindow* SessionWindows::windowOf(const ForwardingOperation* operation) const {
    auto it = m_windows.find(operation);
    return it == m_windows.end() ? nullptr : it->second.data();
}

void SessionWindows::closeFor(const ForwardingOperation* operation) {
    auto it = m_windows.find(operation);
    if (it == m_windows.end())
        return;
    // Deleted later, when no handler of it can be running any more; until then it only shows.
    if (SessionWindow* window = it->second) {
        window->forgetOperation();
        window->close();
    }
    m_windows.erase(it);
}

} // namespace zavrin
