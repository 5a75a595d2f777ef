#include "engine/tcp_relay.h"

#include "engine/forwarding_operation.h"
#include "engine/poll_until.h"
#include "engine/relay_channel.h"
#include "engine/session_counts.h"
#include "engine/session_events.h"
#include "engine/session_figures.h"
#include "engine/tcp_quiet.h"
#include "engine/tcp_session.h"
#include "engine/tcp_socket_options.h"
#include "engine/tcp_timeouts.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/tcp_progress.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <sys/epoll.h>
#include <sys/socket.h>

namespace zavrin {

namespace {

// Blocks one pump moves per turn before the loop serves its other sockets; a bulk stream goes
// on in the next turn.
constexpr int blocksPerTurn = 64;

// How long the bytes toward an intact peer may go unacknowledged before a cut drops them: a
// reader that is reading acknowledges within a round trip.
constexpr int deliveryStallMs = 250;

// How long a session lasts before its remote socket's keep-alive is set.
constexpr int keepAliveDelayMs = 1000;

void finishSession(ForwardingOperation& operation, TcpSession& session) {
    if (session.entry) {
        std::lock_guard lock(operation.tcpSessionsLock);
        operation.tcpSessions.erase(*session.entry);
    }
    produceEvent(operation, SessionEvent::Ended, session.connectorAddress(),
                 session.figures.outcome());
    lowerSessionCounts(operation);
    session.finished();
}

// One session on its loop. Edge-triggered: each socket's readiness is remembered here and
// cleared only when a call says it would block (or a copy came short, the queue then being
// empty), never on a guess; a socket whose peer has sent its end of stream (EPOLLRDHUP) is read
// until the receive returns 0, so an end that arrives with the last bytes is never missed.
class TcpRelay final : public std::enable_shared_from_this<TcpRelay> {
public:
    TcpRelay(ForwardingOperation& operation, EventLoop& loop, std::shared_ptr<TcpSession> session,
             ThreadCountHold toRemote, ThreadCountHold toConnector, RemoteWatch remoteWatch)
        : m_operation(operation), m_loop(loop), m_session(std::move(session)),
          m_remoteRegistration(std::move(remoteWatch.registration)),
          m_remoteConnectEvents(remoteWatch.events), m_connector(*this, m_session->connector()),
          m_remote(*this, m_session->remote()),
          m_toRemote(m_connector, m_remote, std::move(toRemote), m_operation.bytesFromConnectors,
                     m_session->figures.fromConnector, SessionEnd::Connector),
          m_toConnector(m_remote, m_connector, std::move(toConnector), m_operation.bytesFromRemote,
                        m_session->figures.fromRemote, SessionEnd::Remote),
          m_quiet(std::in_place, *m_session, operation.tcpTimeouts.quietMs, SessionEnd::Connector) {
        // Conversations are copied through one block per loop: a block goes out as soon as it
        // came in, so no session needs one of its own while nothing waits.
        char* scratch = loop.scratch(relayBlockSize);
        m_toRemote.channel.emplace(m_connector.socket, m_remote.socket, operation.relayMode,
                                   nullptr, scratch);
        m_toConnector.channel.emplace(m_remote.socket, m_connector.socket, operation.relayMode,
                                      nullptr, scratch);
    }

    void begin() {
        m_self = shared_from_this();
        // The registration reports what is ready already (bytes that came during the setup).
        m_connector.registration = &m_connector;
        if (!m_loop.watch(m_connector.socket.fd(), tcpRelayEvents, &m_connector)) {
            fail(SessionEnd::Failed);
            return;
        }
        m_connector.watched = true;
        if (!m_remoteRegistration) {
            m_remoteRegistration = std::make_unique<EventLoop::Relay>();
            if (!m_loop.watch(m_remote.socket.fd(), tcpRelayEvents, m_remoteRegistration.get())) {
                fail(SessionEnd::Failed);
                return;
            }
        }
        m_remoteRegistration->target = &m_remote;
        m_remote.registration = m_remoteRegistration.get();
        m_remote.watched = true;
        armTimers();
        // What completed the connect: the remote may have sent already. A session ended by a
        // stop before it began is served at once, since nothing more will wake it.
        if (m_remoteConnectEvents != 0)
            sideReady(m_remote, m_remoteConnectEvents);
        else if (m_session->ended())
            serve();
    }

private:
    struct Side final : EventLoop::Watcher {
        Side(TcpRelay& relay, const Socket& socket) : relay(relay), socket(socket) {}
        void ready(uint32_t events) override { relay.sideReady(*this, events); }
        TcpRelay& relay;
        const Socket& socket;
        // What the loop knows this socket's registration by.
        EventLoop::Watcher* registration = nullptr;
        bool watched = false;
        bool readable = false;
        bool writable = false;
        // Its peer's end of stream has arrived, whether or not the bytes before it have been
        // read.
        bool peerClosed = false;
        // Hung up or failed as the system reports it.
        bool hungUp = false;
        bool failed = false;
    };

    struct Pump {
        Pump(Side& from, Side& to, ThreadCountHold counted, std::atomic<double>& total,
             SessionFigures::Direction& figures, SessionEnd senderEnd)
            : from(from), to(to), counted(std::move(counted)), total(total), figures(figures),
              senderEnd(senderEnd) {}
        Side& from;
        Side& to;
        std::optional<ThreadCountHold> counted;
        std::atomic<double>& total;
        SessionFigures::Direction& figures;
        // How the session ends when this pump's sender ends its stream first.
        SessionEnd senderEnd;
        std::optional<RelayChannel> channel;
        bool running = true;
        // Ended by passing its sender's end of stream on.
        bool passedEnd = false;
    };

    void sideReady(Side& side, uint32_t events) {
        // Events the loop had already taken for a relay that has finished.
        if (m_done)
            return;
        if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))
            side.readable = true;
        if (events & (EPOLLOUT | EPOLLHUP | EPOLLERR))
            side.writable = true;
        if ((events & EPOLLRDHUP) && !side.peerClosed) {
            side.peerClosed = true;
            // Known at once, even behind bytes not yet relayed: the stall limit applies from
            // now, looked at more often.
            closed(&side == &m_connector ? SessionEnd::Connector : SessionEnd::Remote);
        }
        if (events & EPOLLHUP)
            side.hungUp = true;
        if (events & EPOLLERR)
            side.failed = true;
        serve();
    }

    Pump& pumpToward(const Side& side) { return &side == &m_remote ? m_toRemote : m_toConnector; }

    Pump& pumpFrom(const Side& side) { return &side == &m_connector ? m_toRemote : m_toConnector; }

    void closed(SessionEnd side) {
        m_session->noteClosed(side);
        rearmQuiet();
    }

    void serve() {
        if (m_done)
            return;
        if (m_cutting) {
            deliver();
            return;
        }
        if (m_session->ended()) {
            endPumps();
            return;
        }
        runPump(m_toRemote);
        if (!m_done && !m_cutting)
            runPump(m_toConnector);
        if (m_done || m_cutting)
            return;
        // A socket that failed, or hung up while bytes may still go toward it, takes the whole
        // session down: the pump toward it would wait for ever. Its own bytes were read first.
        for (Side* side : {&m_connector, &m_remote}) {
            const bool broken = side->failed || side->hungUp;
            if (broken && pumpToward(*side).running && !m_session->ended()) {
                fail(m_session->failureCause());
                return;
            }
        }
    }

    enum class Outcome { Waiting, Ended, Failed };

    // Moves what the sockets allow now, up to a turn's worth: Ended once the sender's end of
    // stream has come (an orderly one; a reset is a failure), Failed on a failure of either
    // socket, Waiting otherwise.
    Outcome movePump(Pump& pump) {
        for (int block = 0; pump.running && block < blocksPerTurn; ++block) {
            RelayChannel& channel = *pump.channel;
            if (channel.pending() > 0) {
                if (!pump.to.writable)
                    return Outcome::Waiting;
                const RelayChannel::SendResult sent = channel.trySend();
                if (sent == RelayChannel::SendResult::Blocked) {
                    pump.to.writable = false;
                    return Outcome::Waiting;
                }
                if (sent == RelayChannel::SendResult::Failed)
                    return Outcome::Failed;
            }
            if (!pump.from.readable)
                return Outcome::Waiting;
            const ssize_t received = channel.tryReceive();
            if (received > 0) {
                pump.total.fetch_add(static_cast<double>(received));
                pump.figures.add(static_cast<size_t>(received));
                // A copy that came short emptied the queue. Behind it waits either nothing or,
                // once the peer's end of stream has come (and no failure), that end: passed on
                // without the receive that would only return 0.
                const bool drained = channel.drainedFrom();
                if (drained && !pump.from.peerClosed)
                    pump.from.readable = false;
                const bool endFollows = drained && pump.from.peerClosed && orderly(pump.from);
                // At once, whatever `to` was last seen to take: the scratch buffer serves the
                // next channel, and a try is what tells.
                const RelayChannel::SendResult sent = channel.trySend();
                if (sent == RelayChannel::SendResult::Blocked) {
                    pump.to.writable = false;
                    return Outcome::Waiting;
                }
                if (sent == RelayChannel::SendResult::Failed)
                    return Outcome::Failed;
                if (endFollows)
                    return Outcome::Ended;
                continue;
            }
            if (received == 0)
                return orderly(pump.from) ? Outcome::Ended : Outcome::Failed;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pump.from.readable = false;
                channel.idle();
                return Outcome::Waiting;
            }
            return Outcome::Failed;
        }
        // More waits; the next turn goes on with it.
        if (pump.running && !m_turnQueued) {
            m_turnQueued = true;
            m_loop.soon([self = shared_from_this()] {
                self->m_turnQueued = false;
                self->serve();
            });
        }
        return Outcome::Waiting;
    }

    // The side's end of stream was a FIN: no error, and hung up only where an end has been
    // passed on toward it too (both directions done in order). A reset whose error another call
    // took also reads as an end of stream.
    bool orderly(const Side& side) {
        return !side.failed && (!side.hungUp || pumpToward(side).passedEnd);
    }

    // Runs a pump and acts on how it came out.
    void runPump(Pump& pump) {
        switch (movePump(pump)) {
        case Outcome::Waiting:
            return;
        case Outcome::Ended:
            passEnd(pump);
            return;
        case Outcome::Failed:
            fail(m_session->failureCause());
            return;
        }
    }

    // The sender's end of stream: everything before it has been sent; the receiver may still
    // answer. The last pump's close passes the end on by itself when nobody else holds the
    // sockets.
    void passEnd(Pump& pump) {
        if (!pump.from.peerClosed) {
            pump.from.peerClosed = true;
            closed(pump.senderEnd);
        }
        if (!(lastPump(pump) && closesAtOnce()))
            pump.to.socket.shutdown(SHUT_WR);
        pump.passedEnd = true;
        endPump(pump);
    }

    bool lastPump(const Pump& pump) const {
        const Pump& other = &pump == &m_toRemote ? m_toConnector : m_toRemote;
        return !other.running;
    }

    // The session's last owners are this relay and its list entry: its descriptors close as it
    // finishes.
    bool closesAtOnce() const { return m_session.use_count() <= (m_session->entry ? 2 : 1); }

    // A failure is a cut: the other peer must not take its truncated stream for a whole one.
    // When one side's connection broke, what it sent before goes on to the other side first.
    void fail(SessionEnd cause) {
        if (cause != SessionEnd::Connector && cause != SessionEnd::Remote) {
            m_session->cut(cause);
            endPumps();
            return;
        }
        if (!m_session->claimCut(cause)) {
            endPumps();
            return;
        }
        m_cutting = true;
        m_broken = cause == SessionEnd::Connector ? &m_connector : &m_remote;
        m_deliveryMovedMs = monotonicMs();
        deliver();
    }

    // The cut after a side broke: the pump from the broken side relays what it still has, and
    // the other side's socket gets it out, for as long as that peer keeps acknowledging; then
    // both connections are reset.
    void deliver() {
        Pump& from = pumpFrom(*m_broken);
        Side& other = from.to;
        if (from.running && !m_brokenDrained) {
            const Outcome outcome = movePump(from);
            if (outcome != Outcome::Waiting)
                m_brokenDrained = true;
        }
        const bool ourOwnSent = from.channel->pending() == 0;
        const std::optional<TcpProgress> progress = tcpProgress(other.socket.fd());
        const int64_t now = monotonicMs();
        if (progress && progress->acked != m_deliveryAcked) {
            m_deliveryAcked = progress->acked;
            m_deliveryMovedMs = now;
        }
        const bool delivered = !progress || progress->closed ||
                               (m_brokenDrained && ourOwnSent && progress->waiting == 0);
        if (delivered || now - m_deliveryMovedMs >= deliveryStallMs) {
            m_cutting = false;
            m_session->resetConnections();
            endPumps();
            return;
        }
        if (!m_deliveryArmed) {
            m_deliveryArmed = true;
            m_deliveryTimer = m_loop.at(now + pollMs, [this] {
                m_deliveryArmed = false;
                serve();
            });
        }
    }

    void endPumps() {
        endPump(m_toRemote);
        endPump(m_toConnector);
    }

    void endPump(Pump& pump) {
        if (!pump.running)
            return;
        pump.running = false;
        pump.channel->idle();
        if (m_session->pumpEnded()) {
            finish();
            return;
        }
        pump.counted.reset();
    }

    // The last pump is done: the session goes, its descriptors and pipes with it, and only then
    // the counts of the pumps that stood for threads, so that a stop waiting for them finds
    // nothing of the session left.
    void finish() {
        m_done = true;
        // Its setup counted it on the loop.
        m_loop.addLoad(-1);
        if (m_quietArmed)
            m_loop.cancel(m_quietTimer);
        if (m_keepAliveArmed)
            m_loop.cancel(m_keepAliveTimer);
        if (m_deliveryArmed)
            m_loop.cancel(m_deliveryTimer);
        finishSession(m_operation, *m_session);
        // A descriptor that closes now leaves its loop by itself; one that another owner keeps
        // open a while (a disconnect waiting) is taken out first. Events already taken for
        // either reach this relay, kept until the batch is done, and find it finished.
        if (m_session.use_count() > 1) {
            for (Side* side : {&m_connector, &m_remote})
                if (side->watched)
                    m_loop.unwatch(side->socket.fd(), side->registration);
        }
        m_toRemote.channel.reset();
        m_toConnector.channel.reset();
        m_quiet.reset();
        m_session.reset();
        m_toRemote.counted.reset();
        m_toConnector.counted.reset();
        m_loop.retire(std::move(m_self));
    }

    void armTimers() {
        armQuiet();
        // The connector took its keep-alive over from the listening socket; the remote's is set
        // once the session has lasted a moment, which most short sessions never do. A peer that
        // vanishes is still noticed within the keep-alive's own times, a moment later.
        const TcpTimeouts& timeouts = m_operation.tcpTimeouts;
        const int delayMs = std::min(keepAliveDelayMs, 1000 * std::max(timeouts.keepAliveIdleS, 0));
        m_keepAliveArmed = true;
        m_keepAliveTimer = m_loop.at(monotonicMs() + delayMs, [this] {
            m_keepAliveArmed = false;
            enableKeepAlive(m_remote.socket, m_operation.tcpTimeouts);
        });
    }

    // The silence limit, looked at as often as the watch asks while the session lives.
    void rearmQuiet() {
        if (m_quietArmed)
            m_loop.cancel(m_quietTimer);
        m_quietArmed = false;
        armQuiet();
    }

    void armQuiet() {
        const bool waiting =
            m_toRemote.channel->pending() > 0 || m_toConnector.channel->pending() > 0;
        const int waitMs = m_quiet->waitMs(waiting ? WaitFor::Room : WaitFor::Bytes);
        if (waitMs < 0)
            return;
        m_quietArmed = true;
        m_quietTimer = m_loop.at(monotonicMs() + waitMs, [this] {
            m_quietArmed = false;
            m_quiet->lapsed();
            if (m_session->ended())
                serve();
            else
                armQuiet();
        });
    }

    ForwardingOperation& m_operation;
    EventLoop& m_loop;
    std::shared_ptr<TcpSession> m_session;
    std::unique_ptr<EventLoop::Relay> m_remoteRegistration;
    uint32_t m_remoteConnectEvents;
    Side m_connector;
    Side m_remote;
    Pump m_toRemote;
    Pump m_toConnector;
    std::optional<QuietWatch> m_quiet;
    EventLoop::TimerId m_quietTimer{};
    bool m_quietArmed = false;
    EventLoop::TimerId m_keepAliveTimer{};
    bool m_keepAliveArmed = false;
    // A cut after a side broke, while what that side sent still goes out (deliver()).
    bool m_cutting = false;
    bool m_brokenDrained = false;
    Side* m_broken = nullptr;
    uint64_t m_deliveryAcked = 0;
    int64_t m_deliveryMovedMs = 0;
    EventLoop::TimerId m_deliveryTimer{};
    bool m_deliveryArmed = false;
    bool m_turnQueued = false;
    bool m_done = false;
    std::shared_ptr<TcpRelay> m_self;
};

} // namespace

void startTcpRelay(ForwardingOperation& operation, EventLoop& loop,
                   std::shared_ptr<TcpSession> session, ThreadCountHold toRemote,
                   ThreadCountHold toConnector, RemoteWatch remoteWatch) {
    auto relay =
        std::make_shared<TcpRelay>(operation, loop, std::move(session), std::move(toRemote),
                                   std::move(toConnector), std::move(remoteWatch));
    relay->begin();
}

} // namespace zavrin
