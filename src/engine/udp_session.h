#pragma once

#include "engine/session_figures.h"
#include "platform/socket.h"

#include <atomic>
#include <cstdint>
#include <sys/socket.h>

namespace zavrin {

// One live UDP session of an operation, kept in its `udpSessions` in order of creation and
// identified by (clientAddress, clientPort).
//
// Ownership of `sessionSocket`: the listener sends on it only under `udpSessionsLock` and only
// while `closing` is clear. Whoever ends the session, its timer or a disconnect, does so in
// endLocked() under that lock: it sets `closing` and shuts the socket down for receiving, which
// wakes the session thread's receive, and touches the socket no more. The session thread closes
// it once `closing` is set. So the descriptor is closed exactly once and never while another
// thread can still be inside a call on it.
//
// How the session ended (`figures.end()`): whoever ends it records T, S or D for why (timeout,
// stop, disconnect), unless the relay from the remote host had already stopped, which the
// session thread records as it happens: R when the remote host refused the datagrams (a
// port-unreachable reported as ECONNREFUSED) or sent an empty one, E when a receive failed
// otherwise or a send to the connector failed. From then on nothing comes back to the
// connector, so that, not the timer that ends the session later, is what its end was owed to.
struct UdpSession {
    Socket sessionSocket; // connected to the remote host and port
    // Time since the last datagram in either direction, advanced in steps of 100 by the timer.
    std::atomic<int32_t> idleMs{0};
    uint32_t clientAddress = 0; // network byte order
    uint16_t clientPort = 0;    // host byte order
    // Written under udpSessionsLock; the timer and the session thread also read it without.
    std::atomic<bool> closing{false};
    uint16_t sessionLocalPort = 0;
    // Set once the session is out of the table, its end logged and its counts lowered.
    std::atomic<bool> finished{false};

    SessionFigures figures;

    // Ends the session for `reason` unless it is ending already; true when this call ended it.
    // The caller holds udpSessionsLock.
    bool endLocked(SessionEnd reason) {
        if (closing.load())
            return false;
        // Before the shutdown, whose empty receive must not read as the remote host's doing.
        figures.noteEnd(reason);
        closing.store(true);
        sessionSocket.shutdown(SHUT_RD);
        return true;
    }

    void markFinished() {
        finished.store(true);
        finished.notify_all();
    }
};

} // namespace zavrin
