/*
 * Applies TCP options to one socket at a time and ignores every setsockopt result, so a refused
 * option leaves that setting as it was.
 */
#include "engine/tcp_socket_options.h"

#include "engine/tcp_timeouts.h"
#include "platform/socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace zavrin {

void disableNagle(const Socket& socket) {
    int one = 1;
    setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void enableKeepAlive(const Socket& socket, const TcpTimeouts& timeouts) {
    const int one = 1;
    // Alone this would probe on the system-wide timings; the three values below replace them for
    // this socket.
    setsockopt(socket.fd(), SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    setsockopt(socket.fd(), IPPROTO_TCP, TCP_KEEPIDLE, &timeouts.keepAliveIdleS,
               sizeof timeouts.keepAliveIdleS);
    setsockopt(socket.fd(), IPPROTO_TCP, TCP_KEEPINTVL, &timeouts.keepAliveIntervalS,
               sizeof timeouts.keepAliveIntervalS);
    // With the defaults, a silent idle peer is given up after about 120 + 6 * 10 = 180 seconds.
    setsockopt(socket.fd(), IPPROTO_TCP, TCP_KEEPCNT, &timeouts.keepAliveProbes,
               sizeof timeouts.keepAliveProbes);
}

} // namespace zavrin
