#include "app/operation_commands.h"

#include "app/main_window_texts.h"
#include "dialogs/operation_options_dialog.h"
#include "engine/forwarding_operation.h"
#include "storage/app_settings.h"
#include "toolkit/toolkit.h"

#include <QWidget>

namespace zavrin {

namespace {

using toolkit::textFor;

} // namespace

OperationCommands::OperationCommands(QWidget& owner, Operations& operations, AppSettings& settings)
    : m_owner(owner), m_operations(operations), m_settings(settings) {}

void OperationCommands::show(OperationCommand command, Refusal refusal) {
    const std::optional<RefusalMessage> message = refusalMessage(command, refusal);
    if (!message)
        return;
    toolkit::messageBox(&m_owner, textFor(message->text, m_settings.language),
                        textFor(message->title, m_settings.language), toolkit::Buttons::Ok,
                        toolkit::Icon::Error);
}

// --- Window parts -----------------------------------------------------------------------------

ForwardingOperation* OperationCommands::runNew() {
    auto record = std::make_unique<ForwardingOperation>();
    {
        dialogs::OperationOptionsDialog dialog(
            m_settings, dialogs::OperationOptionsDialog::Mode::New, *record, *record, &m_owner);
        if (dialog.exec() != QDialog::Accepted)
            return nullptr;
    }
    ForwardingOperation* added = record.get();
    return m_operations.addOperation(std::move(record)) < 0 ? nullptr : added;
}

void OperationCommands::runEdit(ForwardingOperation* record) {
    if (const Refusal refusal = m_operations.check(OperationCommand::Edit, record);
        refusal != Refusal::None) {
        show(OperationCommand::Edit, refusal);
        return;
    }
    OperationConfig values;
    {
        const Operations::Hold held(m_operations, *record);
        dialogs::OperationOptionsDialog dialog(
            m_settings, dialogs::OperationOptionsDialog::Mode::Edit, *record, values, &m_owner);
        if (dialog.exec() != QDialog::Accepted)
            return;
    }
    show(OperationCommand::Edit, m_operations.editOperation(record, std::move(values)).refusal);
}

void OperationCommands::runDelete(ForwardingOperation* record) {
    if (const Refusal refusal = m_operations.check(OperationCommand::Delete, record);
        refusal != Refusal::None) {
        show(OperationCommand::Delete, refusal);
        return;
    }
    {
        const Operations::Hold held(m_operations, *record);
        const UiLanguage language = m_settings.language;
        if (toolkit::messageBox(&m_owner, textFor(mainWindowText::confirmDelete, language),
                                textFor(mainWindowText::confirmDeleteTitle, language),
                                toolkit::Buttons::YesNo, toolkit::Icon::Question) != toolkit::IDYES)
            return;
    }
    show(OperationCommand::Delete, m_operations.deleteOperation(record).refusal);
}

void OperationCommands::runStart(ForwardingOperation* record) {
    CommandResult result;
    {
        toolkit::WaitCursor wait;
        result = m_operations.startOperation(record);
    }
    show(OperationCommand::Start, result.refusal);
}

void OperationCommands::runStop(ForwardingOperation* record) {
    show(OperationCommand::Stop, m_operations.stopOperation(record).refusal);
}

} // namespace zavrin
