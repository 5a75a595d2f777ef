#pragma once

#include "app/operation_rows.h"
#include "app/status_panel.h"
#include "app/tray_icon.h"
#include "engine/engine_counters.h"
#include "engine/forwarding_operation.h"
#include "logging/event_log.h"
#include "toolkit/toolkit.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <QDialog>
#include <QPoint>

class QEventLoop;
class QLabel;
class QPushButton;
class QTableWidget;

namespace zavrin {

struct AppSettings;
struct ProcessFlags;
class SessionWindows;

// The one window that stays open while the program runs: the operations list, the status
// panel, the menus, the tray icon, and the close sequence that saves everything.
//
// It owns the operation records while it is open (the rows refer to them), the application's
// EngineCounters and the EventLog. Closing gathers the rows back into the settings record
// (the bottom row first), saves it and ends the process, or in service mode ends the window.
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

    MainWindow(AppSettings& settings, bool serviceMode, bool startMinimizedOption,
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

    // --- What the operation commands work with -------------------------------------------
    AppSettings& settings() { return m_settings; }
    UiLanguage language() const;
    EngineCounters& counters() { return m_counters; }
    EventLog& eventLog() { return m_eventLog; }
    SelectedCounters& selectedCounters() { return m_selectedCounters; }
    // Asks the status panel to restart both rate averages; any thread.
    void requestRateReset() { m_rateResetRequested.store(true); }
    bool rateResetRequested() const { return m_rateResetRequested.load(); }

    QTableWidget* operationsList() const { return m_list; }
    QPushButton* button(int commandId) const;
    StatusPanel& statusPanel() { return *m_statusPanel; }
    toolkit::WindowTimers& timers() { return m_timers; }

    // The record a row refers to (null for a row without one or out of range), and back.
    ForwardingOperation* recordAt(int row) const;
    int rowOf(const ForwardingOperation* record) const;

    // The row that was last selected, or that New or the restart marked; -1 for none.
    int selectionMark() const;
    void setSelectionMark(int row);

    enum class SelectionCheck { WithMessage, Silent };
    // The record of the selection mark; null (after the "No item selected" message, with
    // WithMessage) when the list is empty or nothing is marked.
    ForwardingOperation* selectedRecord(SelectionCheck check);

    // Sets the status word of a record's row. Any thread: from a worker the change is carried
    // out on the window's thread, in the order of the calls, and a record whose row is gone by
    // then is skipped (it is only compared, never followed).
    void setRowStatus(const ForwardingOperation* record, const QString& text);
    void setRowStatus(const ForwardingOperation* record, RowStatus status);

    // Writes columns 1 to 5 of `row` from its record.
    void fillRow(int row);
    // Enables the buttons for `row` (-1: the selection mark) and points the status panel at its
    // record, or at nothing.
    void updateButtons(int row = -1);

    // Attaches a record to the window's counters, event log, logging settings and language.
    void attachRecord(ForwardingOperation& record);
    // Takes a new record (New): attaches it, inserts its row at the top with `status`, fills it.
    // Returns the row (0), or -1 when no row could be made (the record is then destroyed).
    int insertRowAtTop(std::unique_ptr<ForwardingOperation> record, RowStatus status);
    // Removes the record's row and hands the record back (Delete destroys it). Any thread: from a
    // worker the call waits until the window's thread has done it. Null when it has no row.
    std::unique_ptr<ForwardingOperation> removeRow(const ForwardingOperation* record);

    // --- Tray, minimize and close ---------------------------------------------------------
    bool trayIconShown() const { return m_tray->shown(); }
    bool minimizedState() const { return m_minimizedState; }
    bool wasMaximized() const { return m_wasMaximized; }
    bool exitChosen() const { return m_exitChosen; }
    bool aboutOpen() const { return m_aboutOpen; }
    // The About handler sets this while its window shows.
    void setAboutOpen(bool open) { m_aboutOpen = open; }

    // A click on the tray icon.
    void trayNotify(TrayIcon::Mouse mouse);
    // The miscellaneous settings changed (OK or Apply): the permanent icon follows them.
    void miscSettingsChanged();
    // (Re)starts the flush timer from the logging settings, or kills it when logging is off.
    void applyFlushTimer();

    // Minimize from any source: the one-time tray question, then to the tray or the taskbar.
    void minimizeWindow();
    // Restore from the tray or the Restore command, maximized again when it was before.
    void restoreWindow();

    // The desktop's session manager asks the program to save, and may end the session next:
    // gathers the list, the columns and the placement as the close sequence does and saves
    // them, while the window goes on as it was.
    void saveForSessionManager();

    // A command id of a button or menu item.
    void runCommand(int commandId);
    // The row context menu at a screen position, when a record is selected.
    void showRowMenu(const QPoint& globalPosition);
    // The same menu at the selected row (Enter key, context-menu key).
    void showRowMenuAtSelection();

    // --- Commands of the next windows (their own file) --------------------------------------
    void onNewOperation();
    void onEditOperation();
    void onDeleteOperation();
    void onStopOperation();
    void onMiscSettings();
    void onLoggingSettings();
    void onAbout();
    void onHelp();

    // Start (1005): the marked record, on this thread under a wait cursor.
    void onStartOperation();

    // Sessions: the marked record's session window, opened or raised.
    void onSessions();
    SessionWindows& sessionWindows() { return *m_sessionWindows; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildWidgets();
    QPushButton* addButton(int commandId, const TextPair& text);
    void buildList();
    void applyPlacement();
    void applyColumns();
    bool askRestart();
    void loadRows(bool restart);
    void startLogWriter();
    void startOperation(int row);

    void connectList();
    void onItemChanged(int row);
    void sortByColumn(int column);
    void applyRowStatus(const ForwardingOperation* record, const QString& text);
    std::unique_ptr<ForwardingOperation> takeRow(const ForwardingOperation* record);

    void askTrayQuestionOnce();
    void afterSystemMinimize(bool maximizedBefore);
    void systemRestore(bool maximize);
    void trayUpkeep();
    void showTrayMenu();

    void runCloseSequence();
    void gatherAtClose();
    void storePlacement();
    void recordPlacement();
    void endProcess(int code);
    void stopOwnRecords();

    AppSettings& m_settings;
    bool m_serviceMode;
    bool m_startMinimizedOption;
    ProcessFlags& m_flags;
    bool m_aboutOpen = false;

    EngineCounters m_counters;
    SelectedCounters m_selectedCounters;
    std::atomic<bool> m_rateResetRequested{false};
    EventLog m_eventLog;
    bool m_writerStarted = false;

    bool m_exitChosen = false;
    bool m_minimizedState = false;
    bool m_wasMaximized = false;
    bool m_trayMenuOpen = false;
    // Set while this window changes its own state, so the state-change handler can tell the
    // window manager's minimize and restore from ours.
    bool m_changingState = false;
    bool m_closing = false;
    bool m_closed = false;
    int m_sortDirection = 1;

    OperationList m_records;
    const ForwardingOperation* m_markRecord = nullptr;

    std::function<void(int)> m_endProcess;
    std::string m_settingsPath;
    QEventLoop* m_loop = nullptr;

    toolkit::WindowTimers m_timers;
    TrayIcon* m_tray = nullptr;
    std::unique_ptr<StatusPanel> m_statusPanel;
    QTableWidget* m_list = nullptr;
    QLabel* m_listCaption = nullptr;
    std::map<int, QPushButton*> m_buttons;
    // Closed before the record they show is destroyed, and with this window.
    std::unique_ptr<SessionWindows> m_sessionWindows;
};

} // namespace zavrin
