#pragma once

#include <functional>

#include <QObject>

class QSocketNotifier;

namespace zavrin {

// Routes the signals that end the window program: SIGTERM (logout, systemctl, kill), SIGINT
// (Ctrl+C) and SIGHUP (the terminal closed). Once the program is ending (its close sequence has
// begun), a SIGTERM or SIGINT ends it at once, for a close that hangs; SIGHUP never does, since
// a closing terminal and a logout send it right behind another signal. Returns the stop pipe's
// read end, or -1 when the signals keep their default action.
int routeWindowStopSignals();

// Acts on the stop signals on the thread that made it, inside whatever modal window runs
// there. Until the main window has opened, a signal ends the process at once and writes
// nothing, as Cancel does there; from then on it runs the main window's Exit.
class StopSignalWatcher : public QObject {
public:
    // `endBeforeWindow` ends the process for a signal that comes before the main window.
    StopSignalWatcher(int readEnd, std::function<void(int signal)> endBeforeWindow);

    // What a stop signal does from now on; empty: end at once again.
    void setCloseAction(std::function<void()> close);

private:
    void onSignal();

    int m_readEnd;
    std::function<void(int)> m_endBeforeWindow;
    std::function<void()> m_close;
    QSocketNotifier* m_notifier = nullptr;
    bool m_acted = false;
};

} // namespace zavrin
