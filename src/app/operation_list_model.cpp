#include "app/operation_list_model.h"

#include <algorithm>

namespace zavrin {

OperationListModel::OperationListModel(Operations& operations, const UiLanguage& language,
                                       QObject* parent)
    : QAbstractTableModel(parent), m_core(operations), m_language(language) {
    for (int row = 0; row < m_core.count(); ++row) {
        const ForwardingOperation& record = *m_core.recordAt(row);
        m_rows.push_back(Row{
            &record, configurationTexts(record, rowStatusText(m_core.status(row), m_language))});
    }
    connectCore();
}

void OperationListModel::connectCore() {
    connect(&m_core, &Operations::rowAboutToBeInserted, this,
            [this](int row) { beginInsertRows(QModelIndex(), row, row); });
    connect(&m_core, &Operations::rowInserted, this, [this](int row) {
        const ForwardingOperation& record = *m_core.recordAt(row);
        m_rows.insert(m_rows.begin() + row,
                      Row{&record, configurationTexts(
                                       record, rowStatusText(m_core.status(row), m_language))});
        endInsertRows();
    });
    connect(&m_core, &Operations::rowAboutToBeRemoved, this, [this](int row) {
        if (m_mark == m_rows[static_cast<size_t>(row)].record)
            m_mark = nullptr;
        beginRemoveRows(QModelIndex(), row, row);
    });
    connect(&m_core, &Operations::rowRemoved, this, [this](int row) {
        m_rows.erase(m_rows.begin() + row);
        endRemoveRows();
    });
    connect(&m_core, &Operations::statusChanged, this, [this](int row) {
        RowTexts texts = m_rows[static_cast<size_t>(row)].texts;
        texts[columnIndex(Column::Status)] = rowStatusText(m_core.status(row), m_language);
        setTexts(row, texts);
    });
    connect(&m_core, &Operations::configurationChanged, this, [this](int row) {
        const Row& shown = m_rows[static_cast<size_t>(row)];
        setTexts(row, configurationTexts(*m_core.recordAt(row),
                                         shown.texts[columnIndex(Column::Status)]));
    });
    // The rows follow the core's new order, each with its texts.
    connect(&m_core, &Operations::rowsReordered, this, [this] {
        std::vector<Row> reordered;
        for (int row = 0; row < m_core.count(); ++row) {
            const ForwardingOperation* record = m_core.recordAt(row);
            auto shown = std::find_if(m_rows.begin(), m_rows.end(), [record](const Row& candidate) {
                return candidate.record == record;
            });
            reordered.push_back(std::move(*shown));
        }
        m_rows = std::move(reordered);
    });
}

OperationListModel::~OperationListModel() = default;

int OperationListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int OperationListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : zavrin::columnCount;
}

QVariant OperationListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    const std::optional<Column> column = columnAt(index.column());
    if (!index.isValid() || !column)
        return {};
    return text(index.row(), *column);
}

QVariant OperationListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal)
        return QAbstractTableModel::headerData(section, orientation, role);
    const std::optional<Column> column = columnAt(section);
    if (role != Qt::DisplayRole || !column)
        return {};
    return columnHeading(*column, m_language);
}

Qt::ItemFlags OperationListModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

ForwardingOperation* OperationListModel::recordAt(int row) const {
    return m_core.recordAt(row);
}

int OperationListModel::rowOf(const ForwardingOperation* record) const {
    return m_core.rowOf(record);
}

QString OperationListModel::text(int row, Column column) const {
    if (row < 0 || row >= rowCount())
        return {};
    return m_rows[static_cast<size_t>(row)].texts[static_cast<size_t>(columnIndex(column))];
}

RowStatus OperationListModel::status(int row) const {
    return m_core.status(row);
}

OperationListModel::RowTexts
OperationListModel::configurationTexts(const ForwardingOperation& record,
                                       const QString& status) const {
    RowTexts texts;
    texts[columnIndex(Column::Status)] = status;
    for (Column column : configurationColumns)
        texts[static_cast<size_t>(columnIndex(column))] = columnText(record, column, m_language);
    return texts;
}

bool OperationListModel::setTexts(int row, const RowTexts& texts) {
    RowTexts& shown = m_rows[static_cast<size_t>(row)].texts;
    int first = -1;
    int last = -1;
    for (int column = 0; column < zavrin::columnCount; ++column) {
        const auto at = static_cast<size_t>(column);
        if (shown[at] == texts[at])
            continue;
        shown[at] = texts[at];
        if (first < 0)
            first = column;
        last = column;
    }
    if (first < 0)
        return false;
    emit dataChanged(index(row, first), index(row, last), {Qt::DisplayRole, Qt::EditRole});
    return true;
}

void OperationListModel::sortByHeading(Column column) {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Selection and focus follow their rows to where the sort puts them.
    const QModelIndexList before = persistentIndexList();
    std::vector<const ForwardingOperation*> recordsBefore;
    for (const QModelIndex& index : before)
        recordsBefore.push_back(recordAt(index.row()));

    const int direction = m_sortDirection;
    m_core.sortRows(
        [column, direction](const ForwardingOperation* a, const ForwardingOperation* b) {
            return compareOperations(a, b, column, direction) < 0;
        });

    QModelIndexList after;
    for (qsizetype i = 0; i < before.size(); ++i)
        after << index(rowOf(recordsBefore[static_cast<size_t>(i)]), before[i].column());
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    m_sortDirection = -m_sortDirection;
}

int OperationListModel::selectionMark() const {
    return rowOf(m_mark);
}

ForwardingOperation* OperationListModel::markedRecord() const {
    return recordAt(selectionMark());
}

void OperationListModel::setSelectionMark(const ForwardingOperation* record) {
    m_mark = rowOf(record) >= 0 ? record : nullptr;
}

} // namespace zavrin
