#pragma once

#include "engine/session_figures.h"
#include "engine/stall_watch.h"
#include "logging/log_event.h"
#include "platform/socket.h"
#include "platform/socket_address.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

namespace zavrin {

struct TcpSession;

// A session's place in its operation's `tcpSessions`.
using TcpSessionEntry = std::list<std::shared_ptr<TcpSession>>::iterator;

// One established TCP session: the connector's socket, the remote-side socket, and what its two
// relay pumps share.
//
// Its relay (two pumps, tasks on one event loop) and its entry in the operation's `tcpSessions`
// share it through std::shared_ptr, as does a disconnect while it waits. Ending the session,
// from a pump, the listener's teardown or a disconnect, on any thread, only shuts both sockets
// down (once, guarded by an atomic flag), which wakes its loop. The descriptors are closed by the
// destructor, that is when the last owner lets go, so each is closed exactly once and never
// while another thread can still be inside a call on it.
//
// Each pump ends on its own: after passing an end of stream on (the other direction may go on),
// or at once for the whole session on a failure. The pump that ends last does the session's
// bookkeeping.
//
// How the session ended (its `figures.end()`) is whatever started its end, first come first
// served: the first end of stream a pump receives (C from the connector, R from the remote
// host), the first failure a pump meets (C or R when that side's connection is found broken,
// E when both are intact), the silence limit once a side has closed (C or R for the side whose
// end of stream came first; see QuietWatch), or an end from outside (S by the listener's teardown
// or a setup completing during a stop, D by a disconnect). So a connector that half-closes and is
// later disconnected, or whose operation is stopped, ended with C.
struct TcpSession {
public:
    // Both sockets non-blocking: the pumps wait in their loop, watching both. `remoteAddress` is
    // where `remote` is connected to.
    TcpSession(Socket connector, Socket remote, SocketAddress connectorAddress,
               SocketAddress remoteAddress);
    TcpSession(const TcpSession&) = delete;
    TcpSession& operator=(const TcpSession&) = delete;

    const Socket& connector() const { return m_connector; }
    const Socket& remote() const { return m_remote; }
    SocketAddress connectorAddress() const { return m_connectorAddress; }

    // Records `reason` as how the session ended unless something came first, then shuts both
    // sockets down in both directions: the peers see an orderly end. True for the call that shut
    // them down; a later call (of end or cut) changes nothing. Thread-safe.
    bool end(SessionEnd reason);
    // As end(), but the connections are reset instead (toward a peer that has gone, the reset
    // goes nowhere): a session ended by a stall, a failure or a peer's reset was cut, and no
    // reader may take what it received for the whole stream. Falls back to end()'s shutdown
    // where the system refuses the reset.
    bool cut(SessionEnd reason);
    // The two halves of a cut, for a relay that first lets what a broken side sent go out:
    // claimCut() records `reason` and claims the end as cut() does (true for the claimer; later
    // calls of end or cut change nothing), and resetConnections() then resets both.
    bool claimCut(SessionEnd reason);
    void resetConnections();
    bool ended() const { return m_ended.load(std::memory_order_acquire); }

    // A side's end of stream has arrived (whether passed on yet or not): recorded as how the
    // session ended unless something came first. Thread-safe.
    void noteClosed(SessionEnd side);
    bool sideClosed() const { return m_sideClosed.load(std::memory_order_acquire); }

    // monotonicMs() when the session was made.
    int64_t startedMs() const { return m_startedMs; }

    // Still relaying: not ended, and a pump still moving bytes in at least one direction.
    bool live() const { return !ended() && m_pumpsRunning.load(std::memory_order_acquire) > 0; }

    // Which side a pump's failure is owed to: the side whose connection is broken (reset, or
    // given up by the system), the connector's when both are; Failed when both are intact.
    // Meaningful before the session has been ended, which breaks both.
    SessionEnd failureCause() const;

    // Called once by each pump of an opened session as it ends; true for the last one.
    bool pumpEnded() { return m_pumpsRunning.fetch_sub(1, std::memory_order_acq_rel) == 1; }

    // The last pump calls finished() once the session is unlisted, its end logged and its
    // counts lowered; awaitFinished() returns from then on.
    void finished();
    void awaitFinished() const;

    // First: its cache-line-aligned counters would leave padding after smaller members.
    SessionFigures figures;

    // Set by the setup before open(); read by the last pump.
    std::optional<TcpSessionEntry> entry;

    // The session's stall watch, which both pumps' QuietWatch feed and consult, so that what one
    // saw the other goes on from (made by the first to look).
    std::mutex stallLock;
    std::optional<StallWatch> stall;

private:
    Socket m_connector;
    Socket m_remote;
    SocketAddress m_connectorAddress;
    const int64_t m_startedMs;
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_sideClosed{false};
    std::atomic<bool> m_finished{false};
    std::atomic<int> m_pumpsRunning{2};
};

} // namespace zavrin
