#include "engine/tcp_session.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace zavrin {

TcpSession::TcpSession(Socket connector, Socket remote, SocketAddress connectorAddress,
                       SocketAddress remoteAddress)
    : m_connector(std::move(connector)), m_remote(std::move(remote)),
      m_connectorAddress(connectorAddress) {
    figures.remote = remoteAddress;
}

bool TcpSession::end(SessionEnd reason) {
    figures.noteEnd(reason);
    if (m_ended.exchange(true, std::memory_order_acq_rel))
        return false;
    m_connector.shutdown(SHUT_RDWR);
    m_remote.shutdown(SHUT_RDWR);
    return true;
}

SessionEnd TcpSession::failureCause() const {
    // A connection that was reset or given up is closed for good, which poll reports as a
    // hang-up (and an error while it is pending). Until the session is ended nothing of ours
    // hangs a socket up: an end of stream passed on shuts down only the sending side.
    pollfd sockets[2] = {{m_connector.fd(), 0, 0}, {m_remote.fd(), 0, 0}};
    int ready;
    do
        ready = ::poll(sockets, 2, 0);
    while (ready < 0 && errno == EINTR);
    const auto broken = [](const pollfd& socket) {
        return (socket.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    };
    if (ready > 0 && broken(sockets[0]))
        return SessionEnd::Connector;
    if (ready > 0 && broken(sockets[1]))
        return SessionEnd::Remote;
    return SessionEnd::Failed;
}

void TcpSession::finished() {
    m_finished.store(true, std::memory_order_release);
    m_finished.notify_all();
}

void TcpSession::awaitFinished() const {
    m_finished.wait(false, std::memory_order_acquire);
}

} // namespace zavrin
