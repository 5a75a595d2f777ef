#pragma once

#include "core/command_texts.h"
#include "core/operations.h"

#include <QObject>

class QWidget;

namespace zavrin {

struct AppSettings;

// New, Edit, Delete, Start and Stop as the main window's buttons and row menu give them. Each
// asks what a person must be asked (the options dialog, the delete confirmation), calls the
// command of the operations core and shows a refusal as its message box, owned by the window.
// The core's record is held while its dialog is open, so that a request arriving meanwhile
// cannot take it away under the dialog. The selection mark is the window's: the new row of New
// is marked by the window.
class OperationCommands {
public:
    // `owner` owns the dialogs and message boxes.
    OperationCommands(QWidget& owner, Operations& operations, AppSettings& settings);

    // New: the options dialog for a record with its defaults; returns the record added, null
    // after Cancel (or when no row could be made).
    ForwardingOperation* runNew();
    // The options dialog for `record`'s values, then the core's edit.
    void runEdit(ForwardingOperation* record);
    // "Are you sure?", then the core's delete on Yes.
    void runDelete(ForwardingOperation* record);
    // The core's start under the wait cursor.
    void runStart(ForwardingOperation* record);
    void runStop(ForwardingOperation* record);

private:
    void show(OperationCommand command, Refusal refusal);

    QWidget& m_owner;
    Operations& m_operations;
    AppSettings& m_settings;
};

} // namespace zavrin
