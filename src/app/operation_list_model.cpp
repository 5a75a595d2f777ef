#include "app/operation_list_model.h"

#include <algorithm>

namespace zavrin {

OperationListModel::OperationListModel(const UiLanguage& language, QObject* parent)
    : QAbstractTableModel(parent), m_language(language) {}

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
    if (row < 0 || row >= rowCount())
        return nullptr;
    return m_rows[static_cast<size_t>(row)].record;
}

int OperationListModel::rowOf(const ForwardingOperation* record) const {
    if (!record)
        return -1;
    for (size_t row = 0; row < m_rows.size(); ++row)
        if (m_rows[row].record == record)
            return static_cast<int>(row);
    return -1;
}

QString OperationListModel::text(int row, Column column) const {
    if (row < 0 || row >= rowCount())
        return {};
    return m_rows[static_cast<size_t>(row)].texts[static_cast<size_t>(columnIndex(column))];
}

RowStatus OperationListModel::status(int row) const {
    if (row < 0 || row >= rowCount())
        return RowStatus::Stopped;
    return m_rows[static_cast<size_t>(row)].status;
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

int OperationListModel::insertAtTop(std::unique_ptr<ForwardingOperation> record, RowStatus status) {
    if (!record)
        return -1;
    Row row{record.get(), status, configurationTexts(*record, rowStatusText(status, m_language))};
    beginInsertRows(QModelIndex(), 0, 0);
    m_rows.insert(m_rows.begin(), std::move(row));
    m_owned.push_back(std::move(record));
    endInsertRows();
    return 0;
}

std::unique_ptr<ForwardingOperation> OperationListModel::remove(const ForwardingOperation* record) {
    const int row = rowOf(record);
    if (row < 0)
        return nullptr;
    if (m_mark == record)
        m_mark = nullptr;
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.erase(m_rows.begin() + row);
    endRemoveRows();
    auto owned = std::find_if(m_owned.begin(), m_owned.end(), [record](const auto& candidate) {
        return candidate.get() == record;
    });
    if (owned == m_owned.end())
        return nullptr;
    std::unique_ptr<ForwardingOperation> taken = std::move(*owned);
    m_owned.erase(owned);
    return taken;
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

bool OperationListModel::setStatus(const ForwardingOperation* record, RowStatus status) {
    const int row = rowOf(record);
    if (row < 0)
        return false;
    m_rows[static_cast<size_t>(row)].status = status;
    RowTexts texts = m_rows[static_cast<size_t>(row)].texts;
    texts[columnIndex(Column::Status)] = rowStatusText(status, m_language);
    setTexts(row, texts);
    return true;
}

bool OperationListModel::refresh(const ForwardingOperation* record) {
    const int row = rowOf(record);
    if (row < 0)
        return false;
    const Row& shown = m_rows[static_cast<size_t>(row)];
    setTexts(row, configurationTexts(*shown.record, shown.texts[columnIndex(Column::Status)]));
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
    std::stable_sort(m_rows.begin(), m_rows.end(), [column, direction](const Row& a, const Row& b) {
        return compareOperations(a.record, b.record, column, direction) < 0;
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

OperationList OperationListModel::gatherBottomUp() {
    OperationList gathered;
    for (auto row = m_rows.rbegin(); row != m_rows.rend(); ++row) {
        const ForwardingOperation* record = row->record;
        auto owned = std::find_if(m_owned.begin(), m_owned.end(), [record](const auto& candidate) {
            return candidate.get() == record;
        });
        if (owned == m_owned.end())
            break;
        gathered.push_back(std::move(*owned));
        m_owned.erase(owned);
    }
    return gathered;
}

void OperationListModel::giveBack(OperationList records) {
    for (std::unique_ptr<ForwardingOperation>& record : records)
        m_owned.push_back(std::move(record));
}

} // namespace zavrin
