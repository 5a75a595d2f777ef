#pragma once

#include "app/operation_commands.h"
#include "app/operation_list_model.h"
#include "app/run_options.h"
#include "app/status_panel.h"
#include "app/tray_icon.h"
#include "forwarder/forwarder.h"
#include "toolkit/toolkit.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <QDialog>
#include <QPoint>
#include <QRect>

class QAction;
class QEventLoop;
class QLabel;
class QPushButton;
class QTableView;

namespace zavrin {

struct AppSettings;
struct ProcessFlags;
class ColumnWidths;
class SessionWindows;

// The main window's own state of the tray, minimize and close behaviour and of the About window.
struct ShellState {
    bool aboutOpen = false;      // an About window opened from this window is showing
    bool exitChosen = false;     // "Exit" was chosen in a menu
    bool trayMenuOpen = false;   // the tray popup menu is showing
    bool minimizedState = false; // minimized or hidden to the tray
    bool wasMaximized = false;   // maximized when it was minimized
};

// The one window that stays open while the program runs: the operations list, the status
// panel, the menus, the tray icon, and the close sequence that saves everything.
//
// It is a view of the one Forwarder it holds, which owns the application's EngineCounters, the
// EventLog, the operations core and zavrinctl's way in while the window is open. Closing saves
// the settings record, gathers the rows back into it (the bottom row first) and ends the
// process, or in service mode ends the window.
class MainWindow : public QDialog {
    Q_OBJECT

public:
    // Timer ids of this window.
    enum TimerId {
        counterTimer = 133,
        rateTimer = 134,
        trayTimer = 166,
        flushTimer = 558,
        startMinimizedTimer = 1059,
    };

    MainWindow(AppSettings& settings, RunMode mode, StartMinimized startMinimized,
               ProcessFlags& flags, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Shows the window and runs it until it ends; the result of done().
    int exec() override;
    void done(int result) override;

    // How the close sequence ends the process; the default flushes the standard streams and
    // ends at once, without static destructors, while engine threads may still run. A hook
    // that returns (tests) makes the window end as in service mode.
    void setProcessEnd(std::function<void(int)> endProcess);
    // Where the close sequence saves the settings; empty (the default) is beside the program.
    void setSettingsPath(std::string path);
    // Takes zavrinctl's requests at `path` from now on (the control socket); the outcome says
    // why not. The socket goes when the close sequence begins. Changes that come through it are
    // saved at once, where the close sequence saves.
    control::ControlListen openControlSocket(const std::string& path);

    // A command id of a button or menu item, as a click on it: triggers its action.
    void runCommand(int commandId);

    // --- What the window hands out ---------------------------------------------------------
    // The operations list: rows, status words, selection mark.
    OperationListModel& operations() { return m_operations; }
    // The running program this window shows.
    Forwarder& forwarder() { return m_forwarder; }
    // The operations and their commands, which the list shows and every way in calls.
    Operations& core() { return m_forwarder.core(); }
    // New, Edit, Delete, Start and Stop as the window's controls give them.
    OperationCommands& commands() { return m_commands; }
    PanelInputs& panelInputs() { return m_panelInputs; }
    StatusPanel& statusPanel() { return *m_statusPanel; }
    EventLog& eventLog() { return m_forwarder.eventLog(); }
    // Every operation's data rates, on the same tick as the panel's.
    const OperationRates& operationRates() const { return m_forwarder.operationRates(); }
    // Null until openControlSocket().
    control::ControlServer* controlServer() const { return m_forwarder.controlServer(); }
    control::OperationRequests* controlRequests() const { return m_forwarder.controlRequests(); }
    TrayIcon& trayIcon() { return *m_tray; }
    const ShellState& state() const { return m_state; }

    // --- Widgets and timers, for the tests that drive them ---------------------------------
    QPushButton* button(int commandId) const;
    const toolkit::WindowTimers& timers() const { return m_timers; }

    // The open session windows, one at most per operation.
    SessionWindows& sessionWindows() { return *m_sessionWindows; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Maximize { No, Yes };

    UiLanguage language() const;

    void buildActions();
    QAction* action(int commandId) const;
    void buildWidgets();
    QPushButton* addButton(int commandId, const TextPair& text);
    void buildView();
    // The smallest size the user can drag to: the window's own minimum, or what the status
    // panel's captions need in this language and font, whichever is larger.
    void fitMinimumSize();
    void applyPlacement();
    void applyColumns();
    bool askRestart();
    void loadRows(bool restart);
    void applyFlushTimer();

    // List notifications.
    void connectView();
    // Sessions: the marked record's session window, opened or raised.
    void onSessions();
    void updateButtons(int row = -1);
    void markNewRow(const ForwardingOperation* record);
    void showMarkedRow();
    // The status panel follows the core's starts, stops and deletes.
    void connectPanel();
    ForwardingOperation* selectedRecord() const;
    void showRowMenu(const QPoint& globalPosition);
    void showRowMenuAtSelection();

    // The next windows.
    void onMiscSettings();
    void onLoggingSettings();
    void onAbout();
    void onHelp();

    // Tray, minimize and restore.
    void trayNotify(TrayIcon::Mouse mouse);
    void miscSettingsChanged();
    void minimizeWindow();
    void hideToTray();
    void restoreWindow();
    void askTrayQuestionOnce();
    void afterSystemMinimize(Qt::WindowStates before);
    void systemRestore(Maximize maximize);
    void trayUpkeep();
    void showTrayMenu();

    // Close.
    void runCloseSequence();
    // Saves the rows and the window as they stand while the window goes on (for the session
    // manager and for changes through the control socket); false when the file could not be
    // written. Nothing once the close sequence has begun: it saves itself.
    bool saveWhileOpen();
    void recordColumns();
    void storePlacement();
    void keepLayoutRecorded();
    void recordPlacement();
    void endProcess(int code);

    AppSettings& m_settings;
    bool m_serviceMode;
    bool m_startMinimizedOption;
    ProcessFlags& m_flags;
    ShellState m_state;

    // Outlives every view member below, which refer to its core and counters.
    Forwarder m_forwarder;
    PanelInputs m_panelInputs;
    OperationListModel m_operations;
    OperationCommands m_commands;

    // Set while this window changes its own state, so the state-change handler can tell the
    // window manager's minimize and restore from ours.
    bool m_changingState = false;
    // Where the window was when it was hidden to the tray; invalid while it is not hidden.
    QRect m_placeWhileHidden;
    bool m_closing = false;
    bool m_closed = false;

    std::function<void(int)> m_endProcess;
    QEventLoop* m_loop = nullptr;

    toolkit::WindowTimers m_timers;
    TrayIcon* m_tray = nullptr;
    std::unique_ptr<StatusPanel> m_statusPanel;
    QTableView* m_view = nullptr;
    ColumnWidths* m_columnWidths = nullptr;
    QLabel* m_listCaption = nullptr;
    std::map<int, QPushButton*> m_buttons;
    // The window's commands, by id; every button and menu item triggers one of them.
    std::map<int, QAction*> m_actions;
    // Closed before the record they show is destroyed, and with this window.
    std::unique_ptr<SessionWindows> m_sessionWindows;
};

} // namespace zavrin
