#pragma once

#include "engine/session_figures.h"
#include "platform/socket.h"

#include <atomic>
#include <cstdint>

namespace zavrin {

// One live UDP session of an operation, kept in its `udpSessions` in order of creation and
// identified by (clientAddress, clientPort).
//
// Ownership of `sessionSocket`: the listener sends on it only under `udpSessionsLock` and only
// while `closing` is clear; the timer sets `closing` under that lock and then shuts the socket
// down for receiving, which wakes the session thread's receive; the session thread closes it
// once the timer has let go of it (`timerDone`). So the descriptor is closed exactly once and
// never while another thread can still be inside a call on it.
//
// How the session ended (`figures.end()`): the timer records T, S or D for why it ended the
// session (timeout, stop, disconnect), unless the relay from the remote host had already
// stopped, which the session thread records as it happens: R when the remote host refused the
// datagrams (a port-unreachable reported as ECONNREFUSED) or sent an empty one, E when a receive
// failed otherwise or a send to the connector failed. From then on nothing comes back to the
// connector, so that, not the timer that ends the session later, is what its end was owed to.
struct UdpSession {
    Socket sessionSocket; // connected to the remote host and port
    // Time since the last datagram in either direction, advanced in steps of 100 by the timer.
    std::atomic<int32_t> idleMs{0};
    uint32_t clientAddress = 0; // network byte order
    uint16_t clientPort = 0;    // host byte order
    bool closing = false;       // guarded by udpSessionsLock
    uint16_t sessionLocalPort = 0;
    // Set by the timer after its last touch of `sessionSocket`.
    std::atomic<bool> timerDone{false};
    // Asks the timer to end the session at its next step.
    std::atomic<bool> disconnectRequested{false};

    SessionFigures figures;
};

} // namespace zavrin
