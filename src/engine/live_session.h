#pragma once

#include "platform/socket_address.h"

#include <cstdint>

namespace zavrin {

// One live session of an operation as a snapshot shows it. Plain values: a snapshot can be kept,
// compared and handed to another thread.
struct LiveSession {
    uint32_t protocol = 0;          // 6 TCP, 17 UDP
    SocketAddress connector;        // identifies the session within its operation
    SocketAddress remote;           // the remote address and port the session actually uses
    int64_t startedWallMs = 0;      // wallClockMs() when it was established, for display
    int64_t startedMonotonicMs = 0; // monotonicMs() then, for durations
    uint64_t bytesFromConnector = 0;
    uint64_t bytesFromRemote = 0;
    // When the last byte arrived from either side (its start until one has), on both clocks.
    int64_t lastByteMonotonicMs = 0;
    int64_t lastByteWallMs = 0;
};

} // namespace zavrin
