#pragma once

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
};

} // namespace zavrin
