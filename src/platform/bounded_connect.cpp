#include "platform/bounded_connect.h"

#include "platform/clock.h"

#include <algorithm>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>

namespace zavrin {

namespace {

SysResult connectFailure(SocketAddress remote, int error) {
    return SysResult::failure(
        "connect", dottedQuad(remote.address) + ":" + std::to_string(remote.port), error);
}

} // namespace

SysResult finishConnect(const Socket& socket, SocketAddress remote) {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error != 0)
        return connectFailure(remote, error);
    // Writable without a pending error may still be a handshake that a shutdown aborted.
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    if (::getpeername(socket.fd(), reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
        return connectFailure(remote, ECONNABORTED);
    return SysResult::success();
}

SysResult connectWithin(Socket& socket, SocketAddress remote, int timeoutMs) {
    SysResult started = socket.connect(remote);
    if (started.ok() || (started.error() != EINPROGRESS && started.error() != EALREADY))
        return started;
    const int64_t deadline = monotonicMs() + timeoutMs;
    for (;;) {
        const int64_t left = deadline - monotonicMs();
        if (left <= 0)
            return connectFailure(remote, ETIMEDOUT);
        pollfd watch{socket.fd(), POLLOUT, 0};
        const int ready = ::poll(&watch, 1, static_cast<int>(std::min<int64_t>(left, 1 << 30)));
        if (ready < 0 && errno != EINTR)
            return SysResult::failure("poll", {}, errno);
        if (ready > 0)
            return finishConnect(socket, remote);
    }
}

} // namespace zavrin
