// The commands that open the next windows: the settings dialogs, About and Help.
#include "app/main_window.h"
#include "app/session_window.h"
#include "dialogs/logging_settings_dialog.h"
#include "dialogs/misc_settings_dialog.h"
#include "info/about_dialog.h"
#include "info/help_dialog.h"
#include "info/version_check.h"
#include "info/version_notice.h"
#include "platform/program_launcher.h"
#include "storage/app_settings.h"

namespace zavrin {

void MainWindow::onSessions() {
    if (ForwardingOperation* record = selectedRecord())
        m_sessionWindows->show(*record);
}

void MainWindow::onMiscSettings() {
    // Whoever has seen these settings needs no minimize-to-tray question any more.
    m_settings.trayQuestionShown = true;
    dialogs::MiscSettingsDialog dialog(
        m_settings, [this] { miscSettingsChanged(); }, this);
    dialog.exec();
}

void MainWindow::onLoggingSettings() {
    dialogs::LoggingSettingsDialog dialog(m_settings, this);
    if (dialog.exec() == QDialog::Accepted)
        applyFlushTimer();
}

void MainWindow::onAbout() {
    // A second request (say from the tray menu) while About is open does nothing.
    if (m_state.aboutOpen)
        return;
    m_state.aboutOpen = true;
    SystemLauncher launcher;
    const UiLanguage uiLanguage = language();
    showAbout(m_settings, launcher, [&launcher, uiLanguage](QWidget* owner) {
        runVersionCheck(owner, uiLanguage, UpdateServer::ofThisBuild(), launcher);
    });
    m_state.aboutOpen = false;
}

void MainWindow::onHelp() {
    showHelp(m_settings);
}

} // namespace zavrin
