// The main window's tray icon, minimize and restore, and the close sequence.
#include "app/column_widths.h"
#include "app/main_window.h"
#include "app/main_window_menus.h"
#include "app/main_window_texts.h"
#include "app/process_flags.h"
#include "platform/stop_signals.h"
#include "storage/app_settings.h"

#include <cstdio>

#include <QCloseEvent>
#include <QCursor>
#include <QEventLoop>
#include <QHeaderView>
#include <QMenu>
#include <QTableView>
#include <QWindowStateChangeEvent>

namespace zavrin {

namespace {

// Marks a state change as the window's own for its lifetime.
class OwnStateChange {
public:
    explicit OwnStateChange(bool& flag) : m_flag(flag), m_previous(flag) { m_flag = true; }
    ~OwnStateChange() { m_flag = m_previous; }
    OwnStateChange(const OwnStateChange&) = delete;
    OwnStateChange& operator=(const OwnStateChange&) = delete;

private:
    bool& m_flag;
    bool m_previous;
};

} // namespace

// --- Running ----------------------------------------------------------------------------------

int MainWindow::exec() {
    // A loop of our own rather than QDialog's: hiding the window to the tray must not end it.
    setResult(0);
    show();
    QEventLoop loop;
    m_loop = &loop;
    loop.exec(QEventLoop::DialogExec);
    m_loop = nullptr;
    return result();
}

void MainWindow::done(int result) {
    QDialog::done(result);
    // No worker outlives the window: the last ones report to the list while it waits.
    m_forwarder.core().waitForWorkers();
    if (m_loop)
        m_loop->exit(result);
}

// --- Minimize and restore ---------------------------------------------------------------------

void MainWindow::askTrayQuestionOnce() {
    // A service has no desktop and nobody to answer; the question waits for a run with a user.
    if (m_settings.trayQuestionShown || m_serviceMode)
        return;
    m_settings.trayQuestionShown = true;
    const int answer =
        toolkit::messageBox(this, toolkit::textFor(mainWindowText::trayQuestion, language()),
                            toolkit::textFor(mainWindowText::trayQuestionTitle, language()),
                            toolkit::Buttons::YesNo, toolkit::Icon::Question);
    if (answer == toolkit::IDYES) {
        m_settings.showTrayIcon = true;
        m_settings.hideTaskbarButton = true;
        m_settings.trayOnlyWhenMinimized = true;
    }
}

void MainWindow::minimizeWindow() {
    askTrayQuestionOnce();
    m_state.minimizedState = true;
    if (m_settings.showTrayIcon) {
        m_tray->addOrModify();
        m_state.wasMaximized = isMaximized();
    }
    const OwnStateChange own(m_changingState);
    if (m_settings.showTrayIcon && m_settings.hideTaskbarButton) {
        hideToTray();
        return;
    }
    showMinimized();
}

// The window manager minimized the window (title bar, taskbar): the same steps, after the fact.
void MainWindow::afterSystemMinimize(Qt::WindowStates before) {
    if (!isMinimized() || m_state.minimizedState)
        return;
    askTrayQuestionOnce();
    m_state.minimizedState = true;
    if (m_settings.showTrayIcon) {
        m_tray->addOrModify();
        m_state.wasMaximized = before.testFlag(Qt::WindowMaximized);
    }
    if (m_settings.showTrayIcon && m_settings.hideTaskbarButton) {
        const OwnStateChange own(m_changingState);
        hideToTray();
    }
}

void MainWindow::hideToTray() {
    // A window the window manager placed is shown again where the manager chooses, which some
    // put a frame's width and height away; the place it had is asked for instead.
    m_placeWhileHidden = normalGeometry().isValid() ? normalGeometry() : geometry();
    hide();
}

void MainWindow::systemRestore(Maximize maximize) {
    m_state.minimizedState = false;
    m_tray->remove(TrayIcon::Force::No);
    const OwnStateChange own(m_changingState);
    if (!isVisible() && m_placeWhileHidden.isValid() && maximize == Maximize::No)
        setGeometry(m_placeWhileHidden);
    m_placeWhileHidden = QRect();
    if (maximize == Maximize::Yes)
        showMaximized();
    else
        showNormal();
    raise();
    activateWindow();
}

void MainWindow::restoreWindow() {
    systemRestore(m_state.wasMaximized ? Maximize::Yes : Maximize::No);
}

void MainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange && !m_changingState) {
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        const bool nowMinimized = windowState().testFlag(Qt::WindowMinimized);
        const bool wasMinimized = change->oldState().testFlag(Qt::WindowMinimized);
        if (nowMinimized && !wasMinimized && !m_state.minimizedState) {
            const Qt::WindowStates before = change->oldState();
            // The question must not open inside the window system's notification.
            QMetaObject::invokeMethod(
                this, [this, before] { afterSystemMinimize(before); }, Qt::QueuedConnection);
        } else if (!nowMinimized && wasMinimized && m_state.minimizedState) {
            // Restored through the taskbar: the plain system behaviour.
            m_state.minimizedState = false;
            m_tray->remove(TrayIcon::Force::No);
        }
    }
    QDialog::changeEvent(event);
}

// --- Tray -------------------------------------------------------------------------------------

void MainWindow::trayNotify(TrayIcon::Mouse mouse) {
    switch (mouse) {
    case TrayIcon::Mouse::LeftUp:
    case TrayIcon::Mouse::LeftDoubleClick:
        if (m_state.trayMenuOpen)
            return;
        if (m_state.minimizedState) {
            if (m_state.wasMaximized) {
                systemRestore(Maximize::Yes);
                m_tray->remove(TrayIcon::Force::No);
                return;
            }
            systemRestore(Maximize::No);
        }
        m_tray->remove(TrayIcon::Force::No);
        return;
    case TrayIcon::Mouse::RightDown:
        if (!m_state.trayMenuOpen)
            showTrayMenu();
        return;
    case TrayIcon::Mouse::Other:
        return;
    }
}

void MainWindow::showTrayMenu() {
    m_state.trayMenuOpen = true;
    const QPoint position = QCursor::pos();
    std::unique_ptr<QMenu> menu =
        createTrayMenu(language(), {m_state.aboutOpen, m_state.minimizedState});
    if (isVisible()) {
        raise();
        activateWindow();
    }
    const int command = commandOf(menu->exec(position));
    menu.reset();
    m_state.trayMenuOpen = false;
    if (command)
        runCommand(command);
}

void MainWindow::trayUpkeep() {
    if (m_settings.showTrayIcon && (!m_settings.trayOnlyWhenMinimized || m_state.minimizedState) &&
        m_tray->shown())
        m_tray->addAgain();
}

void MainWindow::miscSettingsChanged() {
    m_tray->remove(TrayIcon::Force::No);
    if (m_settings.showTrayIcon && !m_settings.trayOnlyWhenMinimized)
        m_tray->addOrModify();
}

// --- Close ------------------------------------------------------------------------------------

void MainWindow::closeEvent(QCloseEvent* event) {
    // The window ends only through done(); the sequence below decides.
    event->ignore();
    runCloseSequence();
}

void MainWindow::runCloseSequence() {
    if (m_closing || m_closed)
        return;
    if (m_settings.minimizeOnClose && !m_state.exitChosen && !m_flags.ServiceStopFlag.load()) {
        minimizeWindow();
        return;
    }
    m_closing = true;
    // A stop signal from here on means the close takes too long: it ends the process at once.
    endAtOnceOnStopSignals();
    // The socket file goes before the process does; the settings get the columns and the
    // placement before they are saved.
    m_forwarder.close([this] {
        recordColumns();
        storePlacement();
    });
    m_tray->remove(TrayIcon::Force::Yes);
    m_closed = true;
    m_closing = false;
    if (!m_flags.ServiceStopFlag.load())
        endProcess(0);
    // In service mode (or when the process end returned) the window ends and the start-up
    // routine finishes.
    done(Accepted);
}

void MainWindow::endProcess(int code) {
    if (m_endProcess)
        m_endProcess(code);
}

void MainWindow::recordColumns() {
    QHeaderView* header = m_view->horizontalHeader();
    for (int position = 0; position < columnCount; ++position)
        m_settings.columnOrder[static_cast<size_t>(position)] = header->logicalIndex(position);
    m_settings.columnWidths = m_columnWidths->saved();
}

void MainWindow::storePlacement() {
    const OwnStateChange own(m_changingState);
    if (isMinimized())
        showNormal();
    recordPlacement();
    if (isMaximized())
        showNormal();
}

void MainWindow::recordPlacement() {
    const bool maximized = isMaximized();
    m_settings.windowMaximized = maximized ? 1 : 0;
    // The normal rectangle, also where the window system restores asynchronously.
    const QRect rect = maximized ? normalGeometry() : geometry();
    m_settings.windowRect =
        WindowRect{rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
}

bool MainWindow::saveWhileOpen() {
    // After the close sequence the records belong to the settings and are saved already.
    if (m_closing || m_closed)
        return false;
    recordColumns();
    recordPlacement();
    return m_forwarder.saveWhileRunning();
}

} // namespace zavrin
