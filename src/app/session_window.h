#pragma once

#include "engine/refusal_counts.h"
#include "logging/log_event.h"
#include "toolkit/toolkit.h"

#include <array>
#include <cstdint>
#include <map>

#include <QPointer>
#include <QWidget>

class QLabel;
class QMenu;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;

namespace zavrin {

struct AppSettings;
struct ForwardingOperation;
class SessionTableModel;

// The live sessions of one operation, for a person to watch and disconnect: the refusal counts
// since its start by reason, and a sortable list of its sessions with their addresses, start,
// duration, bytes and current rates, refreshed four times a second. A non-modal window.
//
// It reads the record on the window's thread only, through the snapshot the engine offers for
// any thread (liveSessions(), at most once per refresh) and its atomic flags and counters, so it
// never slows a relay. Whoever destroys the record first calls forgetOperation() on this thread.
class SessionWindow : public QWidget {
    Q_OBJECT

public:
    enum TimerId { refreshTimer = 1 };
    // The data of the list menu's Disconnect item.
    static constexpr int disconnectCommand = 1;
    static constexpr int refreshPeriodMs = 250;

    SessionWindow(ForwardingOperation& operation, const AppSettings& settings,
                  QWidget* parent = nullptr);
    ~SessionWindow() override;

    // The record shown; null once forgotten.
    const ForwardingOperation* operation() const { return m_operation; }
    // Lets go of the record for good: no refresh and no disconnect reaches it afterwards, and the
    // list empties.
    void forgetOperation();

    // What the timer does: a snapshot into the list (nothing while the operation is stopped),
    // the refusal counts and the title.
    void refresh();
    // Ends every selected session through the engine; how many it ended.
    int disconnectSelected();

    QTableView* sessionList() const { return m_list; }
    QSortFilterProxyModel* sortedSessions() const { return m_sorted; }
    SessionTableModel& sessions() const { return *m_model; }
    QPushButton* disconnectButton() const { return m_disconnect; }
    QPushButton* closeButton() const { return m_close; }
    // The value label of a refusal reason (null for an event that refuses no one).
    QLabel* refusalLabel(SessionEvent event) const;
    toolkit::WindowTimers& timers() { return m_timers; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildWidgets();
    // The size the window opens at: the list's columns side by side, within the screen's
    // available area (less the frame a window manager draws), near the owner window.
    void placeOnScreen();
    QSize preferredSize() const;
    void showSessionMenu(const QPoint& position);
    void updateButtons();
    QString titleText() const;

    ForwardingOperation* m_operation;
    const AppSettings& m_settings;
    UiLanguage m_language;
    toolkit::WindowTimers m_timers;

    SessionTableModel* m_model = nullptr;
    QSortFilterProxyModel* m_sorted = nullptr;
    QTableView* m_list = nullptr;
    QPushButton* m_disconnect = nullptr;
    QPushButton* m_close = nullptr;
    // By position in refusalEvents.
    std::array<QLabel*, refusalEvents.size()> m_refusalLabels{};
    std::array<QLabel*, refusalEvents.size()> m_refusalCaptions{};
    std::array<uint64_t, refusalEvents.size()> m_shownRefusals{};
    bool m_placed = false;
};

// The list's menu: Disconnect, which carries SessionWindow::disconnectCommand as its data.
QMenu* createSessionMenu(QWidget* parent, UiLanguage language);

// The session windows of one main window: at most one per operation, opened or raised on
// request, and closed before their operation's record is destroyed. Window thread only.
class SessionWindows {
public:
    SessionWindows(QWidget* owner, const AppSettings& settings);
    // Closes every window still open.
    ~SessionWindows();
    SessionWindows(const SessionWindows&) = delete;
    SessionWindows& operator=(const SessionWindows&) = delete;

    // Opens the operation's window, or raises the one already open; returns it.
    SessionWindow* show(ForwardingOperation& operation);
    // The operation's open window, or null.
    SessionWindow* windowOf(const ForwardingOperation* operation) const;
    // Closes the operation's window, if one is open. When it returns, the window no longer
    // touches the record, which may then be destroyed.
    void closeFor(const ForwardingOperation* operation);

private:
    QWidget* m_owner;
    const AppSettings& m_settings;
    std::map<const ForwardingOperation*, QPointer<SessionWindow>> m_windows;
};

} // namespace zavrin
