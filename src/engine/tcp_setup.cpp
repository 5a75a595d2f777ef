#include "engine/tcp_setup.h"

#include "engine/engine_thread.h"
#include "engine/forwarding_operation.h"
#include "engine/host_resolution.h"
#include "engine/session_counts.h"
#include "engine/session_events.h"
#include "engine/tcp_relay.h"
#include "engine/tcp_session.h"
#include "platform/count_token.h"
#include "platform/event_loop.h"
#include "platform/thread_start.h"

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <new>
#include <optional>
#include <sys/epoll.h>
#include <sys/socket.h>

namespace zavrin {

namespace {

// Interactive traffic (shells, games) must not wait for Nagle's coalescing; bulk traffic loses
// nothing because the pumps send whole blocks.
void disableNagle(const Socket& socket) {
    int one = 1;
    setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A peer that vanished without a word (powered off, its cable pulled) would leave the pump
// toward it waiting for ever; unanswered probes break the connection, and the session ends as
// on a reset. Best effort: a socket that refuses keeps relaying without.
void enableKeepAlive(const Socket& socket, const TcpTimeouts& timeouts) {
    const int one = 1;
    setsockopt(socket.fd(), SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    setsockopt(socket.fd(), IPPROTO_TCP, TCP_KEEPIDLE, &timeouts.keepAliveIdleS,
               sizeof timeouts.keepAliveIdleS);
    setsockopt(socket.fd(), IPPROTO_TCP, TCP_KEEPINTVL, &timeouts.keepAliveIntervalS,
               sizeof timeouts.keepAliveIntervalS);
    setsockopt(socket.fd(), IPPROTO_TCP, TCP_KEEPCNT, &timeouts.keepAliveProbes,
               sizeof timeouts.keepAliveProbes);
}

} // namespace

// One connector's setup, from admission until its session relays or it has failed. Lives on
// its loop; a name's lookup runs on a thread of its own and hands its answer back by post.
class TcpSetup final : public EventLoop::Watcher, public std::enable_shared_from_this<TcpSetup> {
public:
    TcpSetup(ForwardingOperation& operation, EventLoop& loop)
        : m_operation(operation), m_loop(loop) {}

    // The counts come first, so that they are lowered last, once the rest of the setup is gone.
    // The application's pendingSetups, held until the setup is over.
    CountToken pendingSetup;
    // The operation's setupsInProgress, held until the session is counted or has failed.
    CountToken inProgress;
    // The setup thread this task stands for; handed on to the connector's pump.
    std::optional<ThreadCountHold> counted;
    Socket connector;
    SocketAddress connectorAddress;
    std::shared_ptr<TcpListenerRun> run;

    void begin() {
        m_self = shared_from_this();
        if (m_operation.forwardsToConnector()) {
            connect(connectorAddress.address);
            return;
        }
        if (isNumericHost(m_operation.remoteHost) || !lookUpOnAThread())
            resolved(remoteAddressOf(m_operation, connectorAddress.address));
    }

    void ready(uint32_t) override {
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(m_remote.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        m_loop.unwatch(m_remote.fd(), this);
        if (error != 0) {
            fail(SessionEvent::UnableToConnect, error);
            return;
        }
        connected();
    }

private:
    // A host name's lookup blocks for as long as the resolver takes; it runs beside the loop and
    // posts its answer. False when no thread could be started for it.
    bool lookUpOnAThread() {
        EventLoops& loops = *m_operation.loops;
        return startThread("zv-tcp-resolve", [setup = m_self, helper = EventLoops::Helper(loops),
                                              &loop = m_loop]() mutable {
            const std::optional<uint32_t> address =
                remoteAddressOf(setup->m_operation, setup->connectorAddress.address);
            loop.post([setup = std::move(setup), address] { setup->resolved(address); });
        });
    }

    void resolved(std::optional<uint32_t> address) {
        if (!address) {
            fail(SessionEvent::UnableToResolve, 0);
            return;
        }
        connect(*address);
    }

    void connect(uint32_t address) {
        m_remoteAddress = SocketAddress{address, m_operation.remotePort};
        m_remote = Socket::tcp();
        if (!m_remote.valid() || !m_remote.setNonBlocking().ok()) {
            fail(SessionEvent::UnableToCreateSocket, errno);
            return;
        }
        const SysResult result = m_remote.connect(m_remoteAddress);
        if (result.ok()) {
            connected();
            return;
        }
        if (result.error() != EINPROGRESS) {
            fail(SessionEvent::UnableToConnect, result.error());
            return;
        }
        if (!m_loop.watch(m_remote.fd(), EPOLLOUT | EPOLLET, this))
            fail(SessionEvent::UnableToConnect, errno);
    }

    void fail(SessionEvent event, int error) {
        m_operation.lastSetupError.store(error);
        produceEvent(m_operation, event, connectorAddress);
        // Before the close: a connector that sees it may find its slot free again.
        inProgress.release();
        connector.close();
        m_remote.close();
        done();
    }

    void connected() {
        m_operation.lastSetupError.store(0);
        disableNagle(m_remote);
        disableNagle(connector);
        enableKeepAlive(m_remote, m_operation.tcpTimeouts);
        enableKeepAlive(connector, m_operation.tcpTimeouts);
        open();
        done();
    }

    // Counts the remote-to-connector pump, then lists, counts and announces the session and
    // hands it to its pumps. A session that completes while the operation is stopping, or after
    // its listener has already ended every session, is ended at once and not announced. Without
    // a pump the connector is refused: nothing relayed, nothing counted.
    void open() {
        auto session = std::make_shared<TcpSession>(std::move(connector), std::move(m_remote),
                                                    connectorAddress, m_remoteAddress);
        std::optional<ThreadCountHold> remotePump = countEngineTask(m_operation, "zv-tcp-pump");
        if (!remotePump) {
            // Logged while the session still holds the connector open.
            produceEvent(m_operation, SessionEvent::TooManyThreads, connectorAddress);
            inProgress.release();
            return;
        }
        {
            std::lock_guard lock(m_operation.tcpSessionsLock);
            if (!run->sessionsEnded)
                session->entry =
                    m_operation.tcpSessions.insert(m_operation.tcpSessions.end(), session);
        }
        // Counted before it leaves the setups, so that admission never misses it.
        raiseSessionCounts(m_operation);
        inProgress.release();

        const bool endAtOnce = m_operation.stopping.load() || !session->entry;
        // Announced before the pumps go, so that its end is always logged after it.
        if (endAtOnce)
            session->end(SessionEnd::Stopped);
        else
            produceEvent(m_operation, SessionEvent::Accepted, connectorAddress);
        startTcpRelay(m_operation, m_loop, std::move(session), std::move(*counted),
                      std::move(*remotePump));
        counted.reset();
    }

    // The setup is over: its pending count goes, then its own count (unless its pump took it),
    // once the loop is done with this batch.
    void done() {
        pendingSetup.release();
        counted.reset();
        m_loop.retire(std::move(m_self));
    }

    ForwardingOperation& m_operation;
    EventLoop& m_loop;
    Socket m_remote;
    SocketAddress m_remoteAddress;
    std::shared_ptr<TcpSetup> m_self;
};

std::shared_ptr<TcpSetup> prepareTcpSetup(ForwardingOperation& operation, EventLoop& loop) {
    std::shared_ptr<TcpSetup> setup(new (std::nothrow) TcpSetup(operation, loop));
    if (!setup)
        return nullptr;
    setup->pendingSetup = CountToken(operation.refs.counters->pendingSetups);
    setup->inProgress = CountToken(operation.setupsInProgress);
    std::optional<ThreadCountHold> counted = countEngineTask(operation, "zv-tcp-setup");
    if (!counted) {
        setup->inProgress.release();
        setup->pendingSetup.release();
        return nullptr;
    }
    setup->counted.emplace(std::move(*counted));
    return setup;
}

void beginTcpSetup(std::shared_ptr<TcpSetup> setup, Socket connector,
                   SocketAddress connectorAddress, std::shared_ptr<TcpListenerRun> run) {
    setup->connector = std::move(connector);
    setup->connectorAddress = connectorAddress;
    setup->run = std::move(run);
    setup->begin();
}

} // namespace zavrin
