#include "app/headless_run.h"

#include "platform/stop_signals.h"
#include "storage/app_settings.h"

#include <cstdio>
#include <cstdlib>

#include <QEventLoop>

namespace zavrin {

namespace {

// The status panel's rate tick, which the rates follow where there is no panel too.
constexpr int ratePeriodMs = 500;

} // namespace

HeadlessRun::HeadlessRun(AppSettings& settings, RunMode, ProcessFlags& flags)
    // The foreground of a container or a supervisor has no journal but standard error, and
    // needs the same lines as the service.
    : m_flags(flags), m_forwarder(settings, Forwarder::Journal::Yes) {
    m_endProcess = [](int code) {
        std::fflush(nullptr);
        std::quick_exit(code);
    };
    m_flags.MainWindowHandle.store(this);
    connect(&m_rateTimer, &QTimer::timeout, this, [this] { m_forwarder.tickRates(); });
    m_rateTimer.start(ratePeriodMs);
    connect(&m_flushTimer, &QTimer::timeout, this, [this] { m_forwarder.flushTick(); });

    // Nobody can answer the restart question: the operations that ran run again.
    m_forwarder.loadRows(m_forwarder.restartChoice(false) != RestartChoice::No);
    applyFlushTimer();
    m_forwarder.startLogWriter();
}

HeadlessRun::~HeadlessRun() {
    m_forwarder.dropControl();
    if (m_flags.MainWindowHandle.load() == this)
        m_flags.MainWindowHandle.store(nullptr);
    m_forwarder.shutDown();
}

void HeadlessRun::setSettingsPath(std::string path) {
    m_forwarder.setSettingsPath(std::move(path));
}

void HeadlessRun::setProcessEnd(std::function<void(int)> endProcess) {
    m_endProcess = std::move(endProcess);
}

control::ControlListen HeadlessRun::openControlSocket(const std::string& path) {
    if (m_closing || m_forwarder.closed())
        return control::ControlListen{control::ControlListen::Status::Failed,
                                      "the program is closing"};
    m_forwarder.onLoggingApplied([this] { applyFlushTimer(); });
    return m_forwarder.openControlSocket(path);
}

void HeadlessRun::exec() {
    if (m_forwarder.closed())
        return;
    QEventLoop loop;
    m_loop = &loop;
    loop.exec();
    m_loop = nullptr;
}

bool HeadlessRun::close() {
    if (m_closing || m_forwarder.closed())
        return true;
    m_closing = true;
    // A stop signal from here on means the close takes too long: it ends the process at once.
    endAtOnceOnStopSignals();
    m_rateTimer.stop();
    m_flushTimer.stop();
    m_forwarder.close();
    m_closing = false;
    if (!m_flags.ServiceStopFlag.load() && m_endProcess)
        m_endProcess(0);
    // In service mode (or when the process end returned) the run ends and the start-up routine
    // finishes; no worker outlives it.
    m_forwarder.core().waitForWorkers();
    if (m_loop)
        m_loop->exit(0);
    return true;
}

void HeadlessRun::applyFlushTimer() {
    if (const std::optional<int> periodMs = m_forwarder.flushPeriodMs())
        m_flushTimer.start(*periodMs);
    else
        m_flushTimer.stop();
}

} // namespace zavrin
