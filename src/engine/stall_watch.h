#pragma once

#include <cstdint>
#include <optional>

namespace zavrin {

// What a stall watch is told about one session at one moment. Plain values: the watch knows no
// sockets, threads or clocks, so that any relay (threads or an event loop) can feed it.
struct StallObservation {
    // When it was seen, in milliseconds of a monotonic clock.
    int64_t nowMs = 0;
    // What the peers have acknowledged of the bytes sent toward them, both sockets' counters
    // summed: a count that only grows, and moves whenever either peer takes anything.
    uint64_t acked = 0;
    // How long ago the latest acknowledgement of any kind arrived (the smaller of the two
    // sockets'): when `acked` has moved since the last observation, it moved at most this long
    // ago. 0 when unknown.
    uint32_t ackAgeMs = 0;
    // Bytes waiting toward the peers: in the sockets and in the relay's own pipe or buffer.
    uint64_t waiting = 0;
    // A side's end of stream has come (seen at once, even behind bytes still waiting).
    bool sideClosed = false;
};

// Decides when a TCP session has stopped making progress for good. Progress is what the peers
// acknowledge, not what a relay's send calls return: a slow reader's system acknowledges bytes
// all along although a send may wait for minutes.
//
// The contract:
// - A session whose two sides are both open is never ended here, however long bytes wait toward
//   a peer that reads slowly or not at all, and however long it is idle; a peer that vanished is
//   the system's to find (keep-alive while idle, a user timeout while bytes are outstanding).
// - Once a side has closed, the session ends `limitMs` after acknowledged progress stopped (or
//   after it began, had there been none): from the moment it stopped, not from the moment an
//   observation first noticed it, as far as ackAgeMs tells that moment.
// - limitMs of 0 or less: never ends.
// Not thread-safe: one owner feeds it.
class StallWatch {
public:
    StallWatch(int limitMs, int64_t startMs);

    void observe(const StallObservation& seen);

    // When acknowledged progress last happened (the start, before any).
    int64_t progressMs() const { return m_progressMs; }
    // Since when bytes have waited toward a peer that acknowledged none of them; nothing while
    // nothing waits (as of the last observation).
    std::optional<int64_t> stalledSinceMs() const;
    // When the session is to end should nothing move until then; nothing while both sides are
    // open or without a limit.
    std::optional<int64_t> deadlineMs() const;
    // The deadline has come.
    bool endNow(int64_t nowMs) const;

private:
    const int m_limitMs;
    int64_t m_progressMs;
    int64_t m_lastSeenMs;
    uint64_t m_acked = 0;
    uint64_t m_waiting = 0;
    bool m_sideClosed = false;
};

} // namespace zavrin
