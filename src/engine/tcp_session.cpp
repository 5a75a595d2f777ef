#include "engine/tcp_session.h"

#include "engine/poll_until.h"
#include "platform/clock.h"
#include "platform/tcp_progress.h"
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

namespace {

// How long the bytes toward an intact peer may go unacknowledged before a cut drops them: a
// reader that is reading acknowledges within a round trip; one that is not holds the session's
// end up no longer than this.
constexpr int deliveryStallMs = 250;

// Returns once the pump relaying toward `socket` has left its loop (`senderDone`) and `socket`
// holds nothing unacknowledged, or once its peer has acknowledged nothing for deliveryStallMs.
void awaitDelivery(const Socket& socket, const std::atomic<bool>& senderDone) {
    uint64_t acked = 0;
    int64_t movedMs = monotonicMs();
    for (;;) {
        const std::optional<TcpProgress> progress = tcpProgress(socket.fd());
        if (!progress || progress->closed)
            return;
        if (progress->waiting == 0 && senderDone.load())
            return;
        const int64_t now = monotonicMs();
        if (progress->acked != acked) {
            acked = progress->acked;
            movedMs = now;
        } else if (now - movedMs >= deliveryStallMs) {
            return;
        }
        sleepMs(pollMs);
    }
}

} // namespace

bool TcpSession::cut(SessionEnd reason, CutDelivery delivery) {
    figures.noteEnd(reason);
    if (m_ended.exchange(true, std::memory_order_acq_rel))
        return false;
    if (delivery == CutDelivery::Pending && reason == SessionEnd::Connector)
        awaitDelivery(m_remote, m_relayEnded[sideIndex(SessionEnd::Connector)]);
    else if (delivery == CutDelivery::Pending && reason == SessionEnd::Remote)
        awaitDelivery(m_connector, m_relayEnded[sideIndex(SessionEnd::Remote)]);
    for (const Socket* socket : {&m_connector, &m_remote}) {
        if (!resetNow(socket->fd()))
            socket->shutdown(SHUT_RDWR);
    }
    return true;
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

void TcpSession::open() {
    m_open.store(true, std::memory_order_release);
    m_open.notify_all();
}

void TcpSession::awaitOpen() const {
    m_open.wait(false, std::memory_order_acquire);
}

void TcpSession::finished() {
    m_finished.store(true, std::memory_order_release);
    m_finished.notify_all();
}

void TcpSession::awaitFinished() const {
    m_finished.wait(false, std::memory_order_acquire);
}

} // namespace zavrin
