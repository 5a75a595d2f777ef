#include "engine/tcp_session.h"

#include "platform/clock.h"
#include "platform/tcp_reset.h"

#include <cerrno>
#include <optional>
#include <poll.h>
#include <sys/socket.h>

namespace zavrin {

TcpSession::TcpSession(Socket connector, Socket remote, SocketAddress connectorAddress,
                       SocketAddress remoteAddress)
    : m_connector(std::move(connector)), m_remote(std::move(remote)),
      m_connectorAddress(connectorAddress), m_startedMs(monotonicMs()) {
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

bool TcpSession::cut(SessionEnd reason) {
    if (!claimCut(reason))
        return false;
    resetConnections();
    return true;
}

bool TcpSession::claimCut(SessionEnd reason) {
    figures.noteEnd(reason);
    return !m_ended.exchange(true, std::memory_order_acq_rel);
}

void TcpSession::resetConnections() {
    for (const Socket* socket : {&m_connector, &m_remote}) {
        if (!resetNow(socket->fd()))
            socket->shutdown(SHUT_RDWR);
    }
}

void TcpSession::noteClosed(SessionEnd side) {
    figures.noteEnd(side);
    m_sideClosed.store(true, std::memory_order_release);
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
