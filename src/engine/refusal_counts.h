#pragma once

#include "logging/log_event.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

namespace zavrin {

// Every event that refuses a connector, in the order the counts are kept and shown.
inline constexpr std::array<SessionEvent, 7> refusalEvents = {
    SessionEvent::BadIp,
    SessionEvent::TooManySessions,
    SessionEvent::TooManyThreads,
    SessionEvent::UnableToResolve,
    SessionEvent::UnableToCreateSocket,
    SessionEvent::UnableToConnect,
    SessionEvent::AllocationFault,
};

// Where `event` stands in refusalEvents; nothing for an event that refuses no one.
std::optional<size_t> refusalIndex(SessionEvent event);

// Refusals of one operation since its last start, as a plain snapshot.
struct RefusalCounts {
    std::array<uint64_t, refusalEvents.size()> counts{}; // in the order of refusalEvents
    // 0 for an event that refuses no one.
    uint64_t of(SessionEvent event) const;
};

// The counters behind it. Raised by engine threads whether or not anything is logged, read by
// anyone; atomic, no lock. Reset by the operation's start.
class RefusalCounters {
public:
    // Ignores events that refuse no one.
    void count(SessionEvent event);
    void reset();
    RefusalCounts snapshot() const;
    uint64_t of(SessionEvent event) const { return snapshot().of(event); }

private:
    std::array<std::atomic<uint64_t>, refusalEvents.size()> m_counts{};
};

} // namespace zavrin
