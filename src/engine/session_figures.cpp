#include "engine/session_figures.h"

#include <algorithm>

namespace zavrin {

SessionFigures::SessionFigures()
    : m_startedMonotonicMs(monotonicMs()), m_startedWallMs(wallClockMs()) {
    fromConnector.lastMs.store(m_startedMonotonicMs, std::memory_order_relaxed);
    fromRemote.lastMs.store(m_startedMonotonicMs, std::memory_order_relaxed);
}

bool SessionFigures::noteEnd(SessionEnd end) {
    SessionEnd none = SessionEnd::None;
    return m_end.compare_exchange_strong(none, end, std::memory_order_acq_rel);
}

SessionOutcome SessionFigures::outcome() const {
    SessionOutcome outcome;
    outcome.bytesFromConnector = fromConnector.bytes.load(std::memory_order_relaxed);
    outcome.bytesFromRemote = fromRemote.bytes.load(std::memory_order_relaxed);
    outcome.durationMs = monotonicMs() - m_startedMonotonicMs;
    outcome.end = end();
    return outcome;
}

LiveSession SessionFigures::view(uint32_t protocol, SocketAddress connector) const {
    LiveSession session;
    session.protocol = protocol;
    session.connector = connector;
    session.remote = remote;
    session.startedWallMs = m_startedWallMs;
    session.startedMonotonicMs = m_startedMonotonicMs;
    session.bytesFromConnector = fromConnector.bytes.load(std::memory_order_relaxed);
    session.bytesFromRemote = fromRemote.bytes.load(std::memory_order_relaxed);
    session.lastByteMonotonicMs = std::max(fromConnector.lastMs.load(std::memory_order_relaxed),
                                           fromRemote.lastMs.load(std::memory_order_relaxed));
    session.lastByteWallMs = m_startedWallMs + (session.lastByteMonotonicMs - m_startedMonotonicMs);
    return session;
}

} // namespace zavrin
