#pragma once

#include "app/process_flags.h"
#include "app/service_notifier.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace zavrin {

// The controls the service obeys; SIGTERM from systemd arrives as the stop control.
enum ServiceControl : int {
    serviceControlStop = 1,
    serviceControlInterrogate = 4,
    serviceControlShutdown = 5,
};

enum ServiceState : int {
    serviceStopped = 1,
    serviceStartPending = 2,
    serviceStopPending = 3,
    serviceRunning = 4,
};

// The start-up routine in service mode; it calls `ready` once the service takes requests (its
// rows loaded and started, its control socket listening). A start that ends before (another
// copy holds the settings file) never calls it.
using ServiceStartup = std::function<void(const std::function<void()>& ready)>;

// The running service: its status, reported to systemd, and what a stop does to the main
// window. One instance per process, made by the dispatcher. Each of READY=1 and STOPPING=1 is
// sent once; later reports of the same state carry its STATUS= line alone.
class ServiceController {
public:
    ServiceController(ProcessFlags& flags, ServiceNotifier notifier);

    // Reports starting, runs `runStartup` (the start-up routine in service mode), whose `ready`
    // reports running, and reports stopped when it returns; sets AppExitFlag at the end, or at
    // once when the service cannot run. False when it could not run: the first report failed.
    bool serviceMain(const ServiceStartup& runStartup);

    // Stop and shutdown: report the state, set ServiceStopFlag, close the main window on its
    // own thread and wait until its close sequence has run. A stop before the main window
    // exists waits for the window to appear and closes it then, so that the service never
    // ignores a stop. Interrogate reports the status again.
    void serviceControlHandler(int control);

    int state() const { return m_state.load(); }

private:
    bool report(int state);
    void reportReady();
    void closeMainWindow();

    ProcessFlags& m_flags;
    ServiceNotifier m_notifier;
    std::atomic<int> m_state{serviceStartPending};
    // The final "stopped" report waits for a stop control in progress, so that the control's
    // second report never comes after it.
    std::mutex m_controlLock;
    std::condition_variable m_controlDone;
    int m_activeControls = 0;
    // Set once the first report (starting) has been made, or has failed; guarded by the lock.
    bool m_firstReportDone = false;
    // Whether READY=1 and STOPPING=1 have been sent; guarded by the lock.
    bool m_readySent = false;
    bool m_stoppingSent = false;
    std::atomic<bool> m_runEnded{false};
};

// The status report of a state: READY=1 for running, STOPPING=1 for stop pending and stopped,
// each with a STATUS= line.
std::string serviceStateMessage(int state);

// The service control dispatcher: when systemd started the process, watches for SIGTERM on a
// thread of its own (the stop control) and runs serviceMain with `runStartup` on the calling
// thread, where the event loop runs. Returns when serviceMain has returned: true when the service
// ran, false when it could not (the stop control or the running report failed). Started by
// hand, it says why on standard error and returns false at once without setting AppExitFlag.
bool runServiceDispatcher(ProcessFlags& flags, const ServiceStartup& runStartup);

} // namespace zavrin
