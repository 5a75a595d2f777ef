#include "engine/tcp_setup.h"

#include "engine/engine_thread.h"
#include "engine/forwarding_operation.h"
#include "engine/host_resolution.h"
#include "engine/session_counts.h"
#include "engine/session_events.h"
#include "engine/tcp_relay.h"
#include "engine/tcp_session.h"
#include "engine/tcp_socket_options.h"
#include "platform/clock.h"
#include "platform/count_token.h"
#include "platform/event_loop.h"
#include "platform/thread_start.h"

#include <cerrno>
#include <list>
#include <mutex>
#include <new>
#include <optional>
#include <sys/epoll.h>
#include <sys/socket.h>

namespace zavrin {

namespace { // The operation is being stopped, or its listener has ended its sessions: a setup ends
            // without an
// event, as a session completing then is ended without one.
bool setupsEnding(ForwardingOperation& operation, const TcpListenerRun& run) {
    if (operation.stopping.load())
        return true;
    std::lock_guard lock(operation.tcpSessionsLock);
    return run.sessionsEnded;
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
        if (setupsEnding(m_operation, *run)) {
            end();
            return;
        }
        const std::shared_ptr<const OperationConfig> current = m_operation.liveConfig();
        // An edit in place may change the port while this setup runs: it connects to the one of
        // the configuration it began with.
        m_remotePort = current->remotePort;
        if (zavrin::forwardsToConnector(*current)) {
            connect(connectorAddress.address);
            return;
        }
        if (isNumericHost(current->remoteHost) || !lookUpOnAThread())
            resolved(remoteAddressOf(m_operation, connectorAddress.address));
    }

    // The connect has completed or failed: writable and nothing more is success; an error or
    // hang-up asks the socket why.
    void ready(uint32_t events) override {
        stopConnectWatch();
        if (events & (EPOLLERR | EPOLLHUP)) {
            // A stop shut the handshake down.
            if (setupsEnding(m_operation, *run)) {
                m_loop.unwatch(m_remote.fd(), m_remoteWatch.get());
                end();
                return;
            }
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(m_remote.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
            if (error != 0) {
                m_loop.unwatch(m_remote.fd(), m_remoteWatch.get());
                fail(SessionEvent::UnableToConnect, error);
                return;
            }
        }
        connected(events);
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
        if (setupsEnding(m_operation, *run)) {
            end();
            return;
        }
        if (!address) {
            fail(SessionEvent::UnableToResolve, 0);
            return;
        }
        connect(*address);
    }

    void connect(uint32_t address) {
        m_remoteAddress = SocketAddress{address, m_remotePort};
        m_remote = Socket::tcp(Blocking::No);
        if (!m_remote.valid()) {
            fail(SessionEvent::UnableToCreateSocket, errno);
            return;
        }
        disableNagle(m_remote);
        const SysResult result = m_remote.connect(m_remoteAddress);
        if (result.ok()) {
            connected(EPOLLOUT);
            return;
        }
        if (result.error() != EINPROGRESS) {
            fail(SessionEvent::UnableToConnect, result.error());
            return;
        }
        // Watched once, as its relay will watch it: the relay takes the registration over.
        m_remoteWatch = std::make_unique<EventLoop::Relay>();
        m_remoteWatch->target = this;
        if (!m_loop.watch(m_remote.fd(), tcpRelayEvents, m_remoteWatch.get())) {
            const int error = errno;
            m_remoteWatch.reset();
            fail(SessionEvent::UnableToConnect, error);
            return;
        }
        watchConnect();
    }

    // While the handshake runs: listed for a stop to abort, and bounded in time.
    void watchConnect() {
        {
            std::lock_guard lock(m_operation.tcpSessionsLock);
            if (!run->sessionsEnded)
                m_connecting = run->connecting.insert(run->connecting.end(), &m_remote);
        }
        if (!m_connecting) {
            m_loop.unwatch(m_remote.fd(), m_remoteWatch.get());
            end();
            return;
        }
        m_connectTimer = m_loop.at(monotonicMs() + m_operation.tcpTimeouts.connectMs, [this] {
            m_connectTimed = false;
            stopConnectWatch();
            m_loop.unwatch(m_remote.fd(), m_remoteWatch.get());
            fail(SessionEvent::UnableToConnect, ETIMEDOUT);
        });
        m_connectTimed = true;
    }

    void stopConnectWatch() {
        if (m_connectTimed)
            m_loop.cancel(m_connectTimer);
        m_connectTimed = false;
        if (!m_connecting)
            return;
        std::lock_guard lock(m_operation.tcpSessionsLock);
        run->connecting.erase(*m_connecting);
        m_connecting.reset();
    }

    // Ended by a stop: nothing logged, nothing counted.
    void end() {
        m_loop.addLoad(-1);
        inProgress.release();
        connector.close();
        m_remote.close();
        done();
    }

    void fail(SessionEvent event, int error) {
        m_loop.addLoad(-1);
        m_operation.lastSetupError.store(error);
        produceEvent(m_operation, event, connectorAddress);
        // Before the close: a connector that sees it may find its slot free again.
        inProgress.release();
        connector.close();
        m_remote.close();
        done();
    }

    // The connector took its options over from the listening socket; the remote's keep-alive
    // is left to its relay, which sets it once the session has lasted a moment.
    void connected(uint32_t events) {
        m_operation.lastSetupError.store(0);
        open(events);
        done();
    }

    // Counts the remote-to-connector pump, then lists, counts and announces the session and
    // hands it to its pumps. A session that completes while the operation is stopping, or after
    // its listener has already ended every session, is ended at once and not announced. Without
    // a pump the connector is refused: nothing relayed, nothing counted.
    void open(uint32_t events) {
        auto session = std::make_shared<TcpSession>(std::move(connector), std::move(m_remote),
                                                    connectorAddress, m_remoteAddress);
        std::optional<ThreadCountHold> remotePump = countEngineTask(m_operation, "zv-tcp-pump");
        if (!remotePump) {
            m_loop.addLoad(-1);
            if (m_remoteWatch)
                m_loop.unwatch(session->remote().fd(), m_remoteWatch.get());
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
                      std::move(*remotePump), RemoteWatch{std::move(m_remoteWatch), events});
        counted.reset();
    }

    // The setup is over: its pending count goes, then its own count (unless its pump took it),
    // once the loop is done with this batch.
    void done() {
        pendingSetup.release();
        counted.reset();
        if (m_remoteWatch)
            m_loop.retire(std::shared_ptr<EventLoop::Relay>(std::move(m_remoteWatch)));
        m_loop.retire(std::move(m_self));
    }

    ForwardingOperation& m_operation;
    EventLoop& m_loop;
    Socket m_remote;
    SocketAddress m_remoteAddress;
    uint16_t m_remotePort = 0;
    // The remote socket's registration while it connects; its relay takes it over.
    std::unique_ptr<EventLoop::Relay> m_remoteWatch;
    // Its place among the run's connecting sockets, and the connect's time limit.
    std::optional<std::list<const Socket*>::iterator> m_connecting;
    EventLoop::TimerId m_connectTimer{};
    bool m_connectTimed = false;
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
    loop.addLoad(1);
    return setup;
}

void beginTcpSetup(const std::shared_ptr<TcpSetup>& setup, Socket connector,
                   SocketAddress connectorAddress, std::shared_ptr<TcpListenerRun> run) {
    setup->connector = std::move(connector);
    setup->connectorAddress = connectorAddress;
    setup->run = std::move(run);
    setup->begin();
}

} // namespace zavrin
