#pragma once

#include <cstdint>
#include <optional>

namespace zavrin {

// What a connected TCP socket's peer has taken of the bytes sent toward it, as the system keeps
// it. A relay judges a peer by this rather than by its own send calls: a peer that reads slowly
// keeps acknowledging although a send may wait for minutes, and bytes handed to the system are
// not yet delivered.
struct TcpProgress {
    // Bytes the peer has acknowledged since the connection began (TCP_INFO tcpi_bytes_acked):
    // moves whenever the peer takes anything, however much is sent meanwhile.
    uint64_t acked = 0;
    // Bytes in the socket not yet acknowledged, sent or not (SIOCOUTQ): what waits toward the
    // peer inside the system.
    uint64_t waiting = 0;
    // Milliseconds since the last acknowledgement of any kind arrived (tcpi_last_ack_recv),
    // window probes' answers included: when `acked` has moved since the last look, it moved at
    // most this long ago.
    uint32_t lastAckAgeMs = 0;
    // The connection is over in the system's eyes (TCP_CLOSE): reset, aborted, or ended both
    // ways with nothing left to acknowledge.
    bool closed = false;
};

// The socket's progress now; nothing when it is not a TCP socket or the system cannot tell.
// Two system calls (getsockopt TCP_INFO, ioctl SIOCOUTQ): TCP_INFO counts unacknowledged data in
// segments only, SIOCOUTQ gives the bytes. Safe on a socket other threads use.
std::optional<TcpProgress> tcpProgress(int fd);

} // namespace zavrin
