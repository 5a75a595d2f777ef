#include "app/column_widths.h"

#include <algorithm>
#include <cstdint>

#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>

namespace zavrin {

namespace {

// The low 16 bits of a stored width, as the list takes it.
int listWidth(int32_t value) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu));
}

// A width a column gets from the defaults of either language, which the user has not dragged.
bool isDefaultWidth(int column, int width) {
    const auto index = static_cast<size_t>(column);
    return width == defaultColumnWidths(languageEnglish)[index] ||
           width == defaultColumnWidths(languageGerman)[index];
}

} // namespace

ColumnWidths::ColumnWidths(QTableView& view, UiLanguage language)
    : QObject(&view), m_view(view), m_language(language) {
    QHeaderView* header = m_view.horizontalHeader();
    // The fill is ours: the header's own stretch would hand its stretched size out as the
    // column's width, and keep the user from setting the last column at all.
    header->setStretchLastSection(false);
    connect(header, &QHeaderView::sectionResized, this,
            [this](int column, int, int width) { userResized(column, width); });
    connect(header, &QHeaderView::sectionMoved, this, [this] { show(); });
    // A column fitted to its texts follows them.
    if (QAbstractItemModel* model = m_view.model()) {
        connect(model, &QAbstractItemModel::rowsInserted, this, [this] { fitUnset(), show(); });
        connect(model, &QAbstractItemModel::dataChanged, this, [this] {
            if (std::find(m_kind.begin(), m_kind.end(), Kind::Contents) != m_kind.end()) {
                fitUnset();
                show();
            }
        });
    }
    m_header = header;
    m_viewport = m_view.viewport();
    m_header->installEventFilter(this);
    m_viewport->installEventFilter(this);
}

void ColumnWidths::apply(const ColumnValues& stored) {
    m_stored = stored;
    for (int column = 0; column < columnCount; ++column) {
        const auto index = static_cast<size_t>(column);
        const int width = listWidth(stored[index]);
        m_kind[index] = width < 0                       ? Kind::Contents
                        : isDefaultWidth(column, width) ? Kind::Default
                                                        : Kind::User;
        m_own[index] = width;
        m_dragged[index] = false;
    }
    m_applied = true;
    fitUnset();
    show();
}

ColumnValues ColumnWidths::saved() const {
    ColumnValues values = m_stored;
    for (size_t index = 0; index < values.size(); ++index)
        if (m_dragged[index])
            values[index] = m_own[index];
    return values;
}

bool ColumnWidths::setByUser(int column) const {
    return m_kind[static_cast<size_t>(column)] == Kind::User;
}

int ColumnWidths::ownWidth(int column) const {
    return m_own[static_cast<size_t>(column)];
}

int ColumnWidths::headingNeed(int column) const {
    return m_view.horizontalHeader()->sectionSizeHint(column);
}

void ColumnWidths::fitUnset() {
    if (!m_applied)
        return;
    const ColumnValues defaults = defaultColumnWidths(m_language);
    for (int column = 0; column < columnCount; ++column) {
        const auto index = static_cast<size_t>(column);
        if (m_kind[index] == Kind::Default)
            m_own[index] = std::max(defaults[index], headingNeed(column));
        else if (m_kind[index] == Kind::Contents) {
            // The list measures its texts and heading; that resize is not the user's.
            const bool showing = m_showing;
            m_showing = true;
            m_view.resizeColumnToContents(column);
            m_showing = showing;
            m_own[index] = m_view.columnWidth(column);
        }
    }
}

void ColumnWidths::show() {
    if (!m_applied || m_showing)
        return;
    m_showing = true;
    const QHeaderView* header = m_view.horizontalHeader();
    int last = -1;
    for (int position = header->count() - 1; position >= 0 && last < 0; --position)
        if (!header->isSectionHidden(header->logicalIndex(position)))
            last = header->logicalIndex(position);
    int others = 0;
    for (int column = 0; column < columnCount; ++column)
        if (column != last && !header->isSectionHidden(column))
            others += m_own[static_cast<size_t>(column)];
    for (int column = 0; column < columnCount; ++column) {
        int width = m_own[static_cast<size_t>(column)];
        if (column == last)
            width = std::max(width, m_view.viewport()->width() - others);
        if (m_view.columnWidth(column) != width)
            m_view.setColumnWidth(column, width);
    }
    m_showing = false;
}

void ColumnWidths::userResized(int column, int width) {
    if (!m_applied || m_showing || column < 0 || column >= columnCount)
        return;
    const auto index = static_cast<size_t>(column);
    m_kind[index] = Kind::User;
    m_own[index] = width;
    m_dragged[index] = true;
    show();
    emit changed();
}

bool ColumnWidths::eventFilter(QObject* watched, QEvent* event) {
    // Only the watched widgets themselves are compared: the view may be going already.
    if (watched == m_viewport && event->type() == QEvent::Resize) {
        show();
    } else if (watched == m_header &&
               (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)) {
        fitUnset();
        show();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace zavrin
