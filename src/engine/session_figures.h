#pragma once

#include "engine/live_session.h"
#include "logging/log_event.h"
#include "platform/clock.h"
#include "platform/socket_address.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zavrin {

// What one session's own threads count while it relays, and how it ended. Each direction is
// written only by the thread that receives it, with relaxed atomics and no lock, beside the
// operation's totals it already adds to; snapshots and the end-of-session line read them. The
// directions sit on cache lines of their own, so that their two writers never contend.
class SessionFigures {
public:
    struct alignas(64) Direction {
        // One received block or datagram.
        void add(size_t length) {
            bytes.fetch_add(length, std::memory_order_relaxed);
            lastMs.store(monotonicMs(), std::memory_order_relaxed);
        }
        std::atomic<uint64_t> bytes{0};
        std::atomic<int64_t> lastMs{0}; // monotonicMs() of the last block
    };

    // The session starts now.
    SessionFigures();
    SessionFigures(const SessionFigures&) = delete;
    SessionFigures& operator=(const SessionFigures&) = delete;

    // Records how the session ended; only the first call counts. True for that one.
    bool noteEnd(SessionEnd end);
    SessionEnd end() const { return m_end.load(std::memory_order_acquire); }

    // The figures of its "Session ended" line, the duration measured until now. Exact once every
    // thread that counts for the session is done with it.
    SessionOutcome outcome() const;
    LiveSession view(uint32_t protocol, SocketAddress connector) const;

    Direction fromConnector;
    Direction fromRemote;
    // Where the session goes; set before the session is listed, constant afterwards.
    SocketAddress remote;

private:
    const int64_t m_startedMonotonicMs;
    const int64_t m_startedWallMs;
    std::atomic<SessionEnd> m_end{SessionEnd::None};
};

} // namespace zavrin
