#pragma once

#include "app/operation_rows.h"
#include "engine/forwarding_operation.h"
#include "logging/ui_language.h"

#include <array>
#include <memory>
#include <vector>

#include <QAbstractTableModel>

namespace zavrin {

// The OperationList as the main window shows it: one row per record in on-screen order (row 0
// at the top), each with its status word and the texts of its configuration, and the selection
// mark. It owns the records while the window is open.
//
// A row's texts are taken from its record when the row is made and when refresh() asks for
// them, never behind the caller's back: a record whose configuration changes shows the change
// when its owner says so. A text that changes is reported as changed data; one set to what it
// was is not.
//
// Window thread only. Workers reach it through the operation commands, which carry their
// requests out on this thread. Records are looked up by address and only compared, never
// followed, until found in a row.
class OperationListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // `language` is read whenever a text is made, so it may be the settings' field.
    explicit OperationListModel(const UiLanguage& language, QObject* parent = nullptr);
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

    // Takes a record and puts its row at the top with `status`. Returns the row (0), or -1 when
    // no row could be made; the record is then destroyed.
    int insertAtTop(std::unique_ptr<ForwardingOperation> record, RowStatus status);
    // Removes the record's row (and the mark on it) and hands the record back; null when it has
    // no row, or when it has one but belongs to the settings already (after gatherBottomUp()).
    // Whoever else refers to the record (the status panel) forgets it first.
    std::unique_ptr<ForwardingOperation> remove(const ForwardingOperation* record);
    // Sets the status word of the record's row; false when it has no row.
    bool setStatus(const ForwardingOperation* record, RowStatus status);
    // Takes the configuration texts of the record's row from the record again; false when it
    // has no row.
    bool refresh(const ForwardingOperation* record);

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

    // Gathering at close: the records of the rows from the bottom up, handed to the caller. The
    // rows stay and go on referring to them, so the caller keeps them alive, or gives them back.
    OperationList gatherBottomUp();
    // Takes back records gathered before (a save after which the window goes on).
    void giveBack(OperationList records);
    // The records this model owns now.
    const OperationList& ownedRecords() const { return m_owned; }

private:
    using RowTexts = std::array<QString, zavrin::columnCount>;
    struct Row {
        ForwardingOperation* record = nullptr;
        RowStatus status = RowStatus::Stopped;
        RowTexts texts;
    };

    // Sets the texts of row `row` that differ and reports them; false when none did.
    bool setTexts(int row, const RowTexts& texts);
    RowTexts configurationTexts(const ForwardingOperation& record, const QString& status) const;

    const UiLanguage& m_language;
    std::vector<Row> m_rows;
    OperationList m_owned;
    const ForwardingOperation* m_mark = nullptr;
    int m_sortDirection = 1;
};

} // namespace zavrin
