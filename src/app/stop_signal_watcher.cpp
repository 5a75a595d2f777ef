#include "app/stop_signal_watcher.h"

#include "platform/stop_signals.h"

#include <csignal>

#include <QSocketNotifier>

namespace zavrin {

int routeWindowStopSignals() {
    return routeStopSignals({{SIGTERM, RepeatedStopSignal::EndsAtOnceWhenEnding},
                             {SIGINT, RepeatedStopSignal::EndsAtOnceWhenEnding},
                             {SIGHUP, RepeatedStopSignal::Ignored}});
}

StopSignalWatcher::StopSignalWatcher(int readEnd, std::function<void(int)> endBeforeWindow)
    : m_readEnd(readEnd), m_endBeforeWindow(std::move(endBeforeWindow)),
      m_notifier(new QSocketNotifier(readEnd, QSocketNotifier::Read, this)) {
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { onSignal(); });
}

void StopSignalWatcher::setCloseAction(std::function<void()> close) {
    m_close = std::move(close);
}

void StopSignalWatcher::onSignal() {
    int signal = 0;
    for (int next; (next = takeStopSignal(m_readEnd)) != 0;)
        if (!signal)
            signal = next;
    // Later ones repeat a request that is being carried out.
    if (!signal || m_acted)
        return;
    m_acted = true;
    if (m_close)
        m_close();
    else
        m_endBeforeWindow(signal);
}

} // namespace zavrin
