#include "engine/tcp_quiet.h"

#include "engine/tcp_session.h"
#include "platform/clock.h"
#include "platform/tcp_progress.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <poll.h>

namespace zavrin {

namespace {

// How often the sockets are looked at while bytes wait or a side has closed: the end comes at
// most this late after the limit.
constexpr int closeLookMs = 1000;

// Notes the ends of stream that have arrived on either socket, even behind unread bytes; both
// seen at once, their order unknown, name the connector.
void noteArrivedEnds(TcpSession& session) {
    pollfd sockets[2] = {{session.connector().fd(), POLLRDHUP, 0},
                         {session.remote().fd(), POLLRDHUP, 0}};
    int ready;
    do
        ready = ::poll(sockets, 2, 0);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return;
    if (sockets[0].revents & POLLRDHUP)
        session.noteClosed(SessionEnd::Connector);
    if (sockets[1].revents & POLLRDHUP)
        session.noteClosed(SessionEnd::Remote);
}

StallObservation observe(TcpSession& session) {
    StallObservation seen;
    seen.nowMs = monotonicMs();
    seen.sideClosed = session.sideClosed();
    std::optional<uint32_t> age;
    for (const int fd : {session.connector().fd(), session.remote().fd()}) {
        const std::optional<TcpProgress> progress = tcpProgress(fd);
        if (!progress)
            continue;
        seen.acked += progress->acked;
        seen.waiting += progress->waiting;
        age = std::min(age.value_or(progress->lastAckAgeMs), progress->lastAckAgeMs);
    }
    seen.ackAgeMs = age.value_or(0);
    return seen;
}

} // namespace

QuietWatch::QuietWatch(TcpSession& session, int limitMs, SessionEnd sender)
    : m_session(session), m_limitMs(limitMs), m_sender(sender) {}

int QuietWatch::waitMs(WaitFor what) {
    if (m_limitMs <= 0)
        return -1;
    const int step = std::max(m_limitMs / 4, 1);
    const bool closeLook = what == WaitFor::Room || m_session.sideClosed();
    const int wait = closeLook ? std::min(step, closeLookMs) : step;
    std::optional<int64_t> deadline;
    {
        std::lock_guard lock(m_session.stallLock);
        if (m_session.stall)
            deadline = m_session.stall->deadlineMs();
    }
    if (!deadline)
        return wait;
    return static_cast<int>(std::clamp<int64_t>(*deadline - monotonicMs(), 1, wait));
}

void QuietWatch::lapsed() {
    if (m_session.ended())
        return;
    noteArrivedEnds(m_session);
    bool endNow;
    {
        std::lock_guard lock(m_session.stallLock);
        // Looked at under the lock, so that observations reach the watch in their order.
        const StallObservation seen = observe(m_session);
        if (!m_session.stall)
            m_session.stall.emplace(m_limitMs, m_session.startedMs());
        m_session.stall->observe(seen);
        endNow = m_session.stall->endNow(seen.nowMs);
    }
    if (endNow)
        m_session.cut(m_session.figures.end());
}

void QuietWatch::senderClosed() {
    m_session.noteClosed(m_sender);
    if (m_limitMs > 0)
        lapsed();
}

void QuietWatch::receiverClosed() {
    m_session.noteClosed(m_sender == SessionEnd::Connector ? SessionEnd::Remote
                                                           : SessionEnd::Connector);
    if (m_limitMs > 0)
        lapsed();
}

} // namespace zavrin
