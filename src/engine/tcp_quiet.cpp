#include "engine/tcp_quiet.h"

#include "engine/tcp_session.h"
#include "platform/clock.h"

#include <algorithm>
#include <cerrno>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>

namespace zavrin {

namespace {

// Bytes waiting in one of a socket's queues; 0 when it cannot be told.
int queued(int fd, unsigned long which) {
    int bytes = 0;
    if (::ioctl(fd, which, &bytes) != 0)
        return 0;
    return bytes;
}

} // namespace

QuietWatch::QuietWatch(TcpSession& session, int limitMs)
    : m_session(session), m_limitMs(limitMs), m_queuesChangedMs(monotonicMs()) {}

int QuietWatch::waitMs() {
    if (m_limitMs <= 0)
        return -1;
    // Looked at four times per limit, so that a session is noticed at most a quarter late.
    const int step = std::max(m_limitMs / 4, 1);
    if (m_deadlineMs == 0)
        return step;
    const int64_t left = m_deadlineMs - monotonicMs();
    return static_cast<int>(std::clamp<int64_t>(left, 1, step));
}

void QuietWatch::lapsed() {
    if (m_session.ended())
        return;
    const int64_t now = monotonicMs();
    if (const Queues seen = queues(); !(seen == m_queues)) {
        m_queues = seen;
        m_queuesChangedMs = now;
    }
    pollfd sockets[2] = {{m_session.connector().fd(), POLLRDHUP, 0},
                         {m_session.remote().fd(), POLLRDHUP, 0}};
    int ready;
    do
        ready = ::poll(sockets, 2, 0);
    while (ready < 0 && errno == EINTR);
    const bool connectorDone = ready > 0 && (sockets[0].revents & POLLRDHUP) != 0;
    const bool remoteDone = ready > 0 && (sockets[1].revents & POLLRDHUP) != 0;
    // Bytes waiting toward a peer that takes none.
    const bool toRemoteStuck = m_queues.remoteOut > 0;
    const bool toConnectorStuck = m_queues.connectorOut > 0;
    if (!connectorDone && !remoteDone && !toRemoteStuck && !toConnectorStuck) {
        m_deadlineMs = 0;
        return;
    }
    // The first end of stream seen names how the session ends, unless a pump saw one before;
    // both seen at once, their order unknown, name the connector. Without one, the sender of
    // the bytes that cannot be delivered is named: its own end of stream, if it has closed,
    // waits behind them unseen.
    if (connectorDone || remoteDone)
        m_session.figures.noteEnd(connectorDone ? SessionEnd::Connector : SessionEnd::Remote);
    const SessionEnd named = toRemoteStuck ? SessionEnd::Connector : SessionEnd::Remote;
    const int64_t moved = std::max(
        {m_queuesChangedMs, m_session.figures.fromConnector.lastMs.load(std::memory_order_relaxed),
         m_session.figures.fromRemote.lastMs.load(std::memory_order_relaxed)});
    m_deadlineMs = moved + m_limitMs;
    if (now >= m_deadlineMs)
        m_session.end(named);
}

QuietWatch::Queues QuietWatch::queues() const {
    const int connector = m_session.connector().fd();
    const int remote = m_session.remote().fd();
    return Queues{queued(connector, SIOCINQ), queued(connector, SIOCOUTQ), queued(remote, SIOCINQ),
                  queued(remote, SIOCOUTQ)};
}

} // namespace zavrin
