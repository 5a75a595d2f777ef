#include "engine/stall_watch.h"

#include <algorithm>

namespace zavrin {

StallWatch::StallWatch(int limitMs, int64_t startMs)
    : m_limitMs(limitMs), m_progressMs(startMs), m_lastSeenMs(startMs) {}

void StallWatch::observe(const StallObservation& seen) {
    if (seen.acked != m_acked) {
        m_acked = seen.acked;
        // It moved after the last look and no later than the latest acknowledgement.
        const int64_t movedMs = seen.nowMs - static_cast<int64_t>(seen.ackAgeMs);
        m_progressMs = std::max(m_progressMs, std::clamp(movedMs, m_lastSeenMs, seen.nowMs));
    }
    m_waiting = seen.waiting;
    m_sideClosed = m_sideClosed || seen.sideClosed;
    m_lastSeenMs = std::max(m_lastSeenMs, seen.nowMs);
}

std::optional<int64_t> StallWatch::stalledSinceMs() const {
    if (m_waiting == 0)
        return std::nullopt;
    return m_progressMs;
}

std::optional<int64_t> StallWatch::deadlineMs() const {
    if (!m_sideClosed || m_limitMs <= 0)
        return std::nullopt;
    return m_progressMs + m_limitMs;
}

bool StallWatch::endNow(int64_t nowMs) const {
    const std::optional<int64_t> deadline = deadlineMs();
    return deadline && nowMs >= *deadline;
}

} // namespace zavrin
