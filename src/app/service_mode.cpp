#include "app/service_mode.h"

#include "app/unattended_texts.h"
#include "platform/stop_signals.h"
#include "platform/thread_start.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include <QMetaObject>

namespace zavrin {

namespace {

constexpr auto windowPollPeriod = std::chrono::milliseconds(10);

// The stop control's thread: SIGTERM arrives on the stop pipe; this thread reads it and runs
// the handler, which may wait for the window. Every SIGTERM is a stop control of its own.
// SIGHUP, which administrators send a daemon by reflex to reload it, must not end the service
// unsaved: it is taken here too, and only answered on standard error.
bool watchStopSignal(const std::shared_ptr<ServiceController>& controller) {
    const int readEnd = routeStopSignals(
        {{SIGTERM, RepeatedStopSignal::Queued}, {SIGHUP, RepeatedStopSignal::Queued}});
    if (readEnd < 0)
        return false;
    return startThread("zv-service", [controller, readEnd] {
        for (int signal; (signal = waitForStopSignal(readEnd)) != 0;) {
            if (signal == SIGHUP) {
                std::fprintf(stderr, "%s\n",
                             unattended_texts::hangupIgnored(unattended_texts::languageInUse()));
                continue;
            }
            controller->serviceControlHandler(serviceControlStop);
        }
    });
}

} // namespace

std::string serviceStateMessage(int state) {
    switch (state) {
    case serviceRunning:
        return "READY=1\nSTATUS=Running";
    case serviceStopPending:
        return "STOPPING=1\nSTATUS=Stopping";
    case serviceStopped:
        return "STOPPING=1\nSTATUS=Stopped";
    default:
        return "STATUS=Starting";
    }
}

ServiceController::ServiceController(ProcessFlags& flags, ServiceNotifier notifier)
    : m_flags(flags), m_notifier(std::move(notifier)) {}

// Called under m_controlLock, or before any other thread can report.
bool ServiceController::report(int state) {
    std::string message = serviceStateMessage(state);
    // systemd takes READY=1 and STOPPING=1 as events; repeated, they would say so again.
    bool& sent = state == serviceRunning ? m_readySent : m_stoppingSent;
    if (state == serviceRunning || state == serviceStopPending || state == serviceStopped) {
        if (sent)
            message.erase(0, message.find('\n') + 1);
        sent = true;
    }
    const int error = m_notifier.notify(message);
    if (error == 0)
        return true;
    // Where a debugger would listen, the journal does: systemd keeps the standard error.
    std::fprintf(stderr, "SetServiceStatus() failed with error code %ld.\n",
                 static_cast<long>(error));
    return false;
}

void ServiceController::reportReady() {
    std::lock_guard lock(m_controlLock);
    // A stop that came during the start has said stopping already.
    if (m_state.load() != serviceStartPending)
        return;
    m_state.store(serviceRunning);
    report(serviceRunning);
}

bool ServiceController::serviceMain(const ServiceStartup& runStartup) {
    {
        std::lock_guard lock(m_controlLock);
        m_state.store(serviceStartPending);
        m_firstReportDone = true;
        if (!report(serviceStartPending)) {
            m_runEnded.store(true);
            m_flags.AppExitFlag.store(true);
            m_controlDone.notify_all();
            return false;
        }
    }
    m_controlDone.notify_all();
    runStartup([this] { reportReady(); });
    {
        std::unique_lock lock(m_controlLock);
        m_runEnded.store(true);
        m_controlDone.wait(lock, [this] { return m_activeControls == 0; });
    }
    m_state.store(serviceStopped);
    {
        std::lock_guard lock(m_controlLock);
        report(serviceStopped);
    }
    m_flags.AppExitFlag.store(true);
    return true;
}

void ServiceController::serviceControlHandler(int control) {
    switch (control) {
    case serviceControlStop:
    case serviceControlShutdown: {
        const int state = control == serviceControlStop ? serviceStopped : serviceStopPending;
        {
            std::unique_lock lock(m_controlLock);
            // A control that comes before the first report waits for it, so that systemd never
            // hears "stopped" before "starting".
            m_controlDone.wait(lock, [this] { return m_firstReportDone || m_runEnded.load(); });
            m_state.store(state);
            report(state);
            m_flags.ServiceStopFlag.store(true);
            if (m_runEnded.load())
                break;
            ++m_activeControls;
        }
        closeMainWindow();
        {
            std::lock_guard lock(m_controlLock);
            report(state);
            --m_activeControls;
        }
        m_controlDone.notify_all();
        break;
    }
    case serviceControlInterrogate: {
        std::lock_guard lock(m_controlLock);
        report(m_state.load());
        break;
    }
    default:
        break;
    }
}

void ServiceController::closeMainWindow() {
    QObject* window = m_flags.MainWindowHandle.load();
    while (!window) {
        // The run may end before any window opens (a start-up road without one).
        if (m_flags.AppExitFlag.load() || m_runEnded.load())
            return;
        std::this_thread::sleep_for(windowPollPeriod);
        window = m_flags.MainWindowHandle.load();
    }
    // The close sequence runs on the window's thread while this one waits, so the settings are
    // saved before the final report. Were the window gone by then, the call would be dropped.
    // The window and the run without one both take it as their close() slot.
    QMetaObject::invokeMethod(window, "close", Qt::BlockingQueuedConnection);
}

bool runServiceDispatcher(ProcessFlags& flags, const ServiceStartup& runStartup) {
    if (!startedByServiceManager()) {
        std::fputs("\"-service\" runs the program as the ZAVRIN service, which only systemd "
                   "starts (systemctl start ZAVRIN); this process was not started by it.\n",
                   stderr);
        return false;
    }
    auto controller =
        std::make_shared<ServiceController>(flags, ServiceNotifier::fromEnvironment());
    if (!watchStopSignal(controller)) {
        std::printf("RegisterServiceCtrlHandler() failed with error code %ld! The service will "
                    "not start.\n",
                    static_cast<long>(errno));
        std::fflush(stdout);
        flags.AppExitFlag.store(true);
        return false;
    }
    return controller->serviceMain(runStartup);
}

} // namespace zavrin
