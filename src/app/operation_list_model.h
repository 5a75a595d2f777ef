#pragma once

#include "app/operation_rows.h"
#include "core/operations.h"
#include "engine/forwarding_operation.h"
#include "logging/ui_language.h"

#include <array>
#include <memory>
#include <vector>

#include <QAbstractTableModel>

namespace zavrin {

// The operations core as the main window shows it: one row per row of the core, in its order
// (row 0 at the top), each with its status word and the texts of its configuration, and the
// selection mark. The core owns the records; this model watches it.
//
// A row's texts are taken from its record when the row is made and when the core says its
// configuration changed, never behind the core's back. A text that changes is reported as
// changed data; one set to what it was is not.
//
// Window thread only. Records are looked up by address and only compared, never followed, until
// found in a row.
class OperationListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // `language` is read whenever a text is made, so it may be the settings' field.
    OperationListModel(Operations& operations, const UiLanguage& language,
                       QObject* parent = nullptr);
    ~OperationListModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The record of a row; null out of range.
    ForwardingOperation* recordAt(int row) const;
    // The row of a record; -1 when it has none.
    int rowOf(const ForwardingOperation* record) const;
    // What a row shows in a column; empty out of range.
    QString text(int row, Column column) const;
    // The status word a row shows; Stopped out of range.
    RowStatus status(int row) const;

    // A click on a column heading: sorts the rows by `column` in the current direction, keeping
    // rows that compare equal in their order, then flips the direction for every column. The
    // direction starts at +1 (numeric columns descending, the host column ascending).
    void sortByHeading(Column column);

    // The selection mark: the row last selected, or that New or the restart marked; -1 for none.
    int selectionMark() const;
    // The marked record; null when the list is empty or nothing is marked.
    ForwardingOperation* markedRecord() const;
    // Marks the record's row; a record without a row clears the mark.
    void setSelectionMark(const ForwardingOperation* record);

private:
    using RowTexts = std::array<QString, zavrin::columnCount>;
    struct Row {
        const ForwardingOperation* record = nullptr;
        RowTexts texts;
    };

    void connectCore();
    // Sets the texts of row `row` that differ and reports them; false when none did.
    bool setTexts(int row, const RowTexts& texts);
    RowTexts configurationTexts(const ForwardingOperation& record, const QString& status) const;

    Operations& m_core;
    const UiLanguage& m_language;
    // The texts of the core's rows, in its order.
    std::vector<Row> m_rows;
    const ForwardingOperation* m_mark = nullptr;
    int m_sortDirection = 1;
};

} // namespace zavrin
