#include "engine/tcp_setup.h"

#include "engine/engine_thread.h"
#include "engine/forwarding_operation.h"
#include "engine/session_counts.h"
#include "engine/session_events.h"
#include "engine/tcp_relay.h"
#include "engine/tcp_session.h"
#include "platform/bounded_connect.h"
#include "platform/count_token.h"

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <new>
#include <optional>
#include <sys/socket.h>

namespace zavrin {

namespace {

// The counts come first, so that they are lowered last, once the rest of the request is gone.
struct SetupRequest {
    // The application's pendingSetups, held until the setup is over (the request goes).
    CountToken pendingSetup;
    // The operation's setupsInProgress, held until the session is counted or has failed.
    CountToken inProgress;
    Socket connector;
    SocketAddress connectorAddress;
    std::shared_ptr<TcpListenerRun> run;
};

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

// The remote socket's place among the run's connecting sockets while its handshake runs. A run
// whose sessions have ended already takes no more: the setup is over then.
class ConnectingEntry {
public:
    ConnectingEntry(ForwardingOperation& operation, TcpListenerRun& run, const Socket& remote)
        : m_operation(operation), m_run(run) {
        std::lock_guard lock(m_operation.tcpSessionsLock);
        if (!m_run.sessionsEnded)
            m_entry = m_run.connecting.insert(m_run.connecting.end(), &remote);
    }
    ~ConnectingEntry() {
        if (!m_entry)
            return;
        std::lock_guard lock(m_operation.tcpSessionsLock);
        m_run.connecting.erase(*m_entry);
    }
    ConnectingEntry(const ConnectingEntry&) = delete;
    ConnectingEntry& operator=(const ConnectingEntry&) = delete;

    bool listed() const { return m_entry.has_value(); }

private:
    ForwardingOperation& m_operation;
    TcpListenerRun& m_run;
    std::optional<std::list<const Socket*>::iterator> m_entry;
};

// The operation is being stopped, or its listener has ended its sessions: a setup ends without an
// event, as a session completing then is ended without one.
bool setupsEnding(ForwardingOperation& operation, const TcpListenerRun& run) {
    if (operation.stopping.load())
        return true;
    std::lock_guard lock(operation.tcpSessionsLock);
    return run.sessionsEnded;
}

// Connects `remote` within the operation's connect limit, unless a stop ends it first.
SysResult connectRemote(ForwardingOperation& operation, TcpListenerRun& run, Socket& remote,
                        SocketAddress remoteAddress) {
    ConnectingEntry entry(operation, run, remote);
    if (!entry.listed())
        return SysResult::failure("connect", {}, ECANCELED);
    return connectWithin(remote, remoteAddress, operation.tcpTimeouts.connectMs);
}

// Starts the remote-to-connector pump, then lists, counts and announces the session and opens
// it; the setup's thread goes on as the other pump. A session that completes while the operation
// is stopping, or after its listener has already ended every session, is ended at once and not
// announced. Without a thread for that pump the connector is refused: nothing relayed, nothing
// counted, and the session is null.
std::shared_ptr<TcpSession> openSession(ForwardingOperation& operation, SetupRequest& request,
                                        Socket remote, SocketAddress remoteAddress) {
    auto session = std::make_shared<TcpSession>(std::move(request.connector), std::move(remote),
                                                request.connectorAddress, remoteAddress);
    if (!startRemotePump(operation, session)) {
        // Logged while this reference still holds the connector open.
        produceEvent(operation, SessionEvent::TooManyThreads, request.connectorAddress);
        request.inProgress.release();
        return nullptr;
    }
    {
        std::lock_guard lock(operation.tcpSessionsLock);
        if (!request.run->sessionsEnded)
            session->entry = operation.tcpSessions.insert(operation.tcpSessions.end(), session);
    }
    // Counted before it leaves the setups, so that admission never misses it.
    raiseSessionCounts(operation);
    request.inProgress.release();

    const bool endAtOnce = operation.stopping.load() || !session->entry;
    // Announced before the pumps go, so that its end is always logged after it.
    if (endAtOnce)
        session->end(SessionEnd::Stopped);
    else
        produceEvent(operation, SessionEvent::Accepted, request.connectorAddress);
    session->open();
    return session;
}

// Connects the connector's session: the opened session, or the event of the failure (or null and
// nothing when the refusal has been logged already, or when a stop ended the setup).
std::optional<SessionEvent> setUp(ForwardingOperation& operation, SetupRequest& request,
                                  std::shared_ptr<TcpSession>& session) {
    const std::optional<uint32_t> address =
        remoteAddressOf(operation, request.connectorAddress.address);
    if (!address)
        return SessionEvent::UnableToResolve;
    const SocketAddress remoteAddress{*address, operation.remotePort};
    Socket remote = Socket::tcp();
    if (!remote.valid())
        return SessionEvent::UnableToCreateSocket;
    // Non-blocking from here on: the connect has a bound, and the pumps wait in poll. Should it
    // fail, the connect blocks for the system's time, and that pump blocks in its calls,
    // watching nothing else meanwhile.
    (void)remote.setNonBlocking();
    if (!connectRemote(operation, *request.run, remote, remoteAddress).ok()) {
        if (setupsEnding(operation, *request.run))
            return std::nullopt;
        return SessionEvent::UnableToConnect;
    }
    disableNagle(remote);
    disableNagle(request.connector);
    enableKeepAlive(remote, operation.tcpTimeouts);
    enableKeepAlive(request.connector, operation.tcpTimeouts);
    session = openSession(operation, request, std::move(remote), remoteAddress);
    return std::nullopt;
}

void runSetup(ForwardingOperation& operation, std::unique_ptr<SetupRequest> request) {
    ThreadCountHold counted(operation);
    std::shared_ptr<TcpSession> session;
    if (const std::optional<SessionEvent> failure = setUp(operation, *request, session)) {
        produceEvent(operation, *failure, request->connectorAddress);
        // Before the close: a connector that sees it may find its slot free again.
        request->inProgress.release();
        request->connector.close();
    }
    // The setup is over (its pending count goes with it); from here on this thread counts as
    // the pump it becomes, or ends.
    request.reset();
    if (session)
        runConnectorPump(operation, std::move(session), std::move(counted));
}

} // namespace

bool startTcpSetup(ForwardingOperation& operation, Socket& connector,
                   SocketAddress connectorAddress, std::shared_ptr<TcpListenerRun> run) {
    std::unique_ptr<SetupRequest> request(new (std::nothrow) SetupRequest);
    if (!request)
        return false;
    request->connector = std::move(connector);
    request->connectorAddress = connectorAddress;
    request->run = std::move(run);

    request->pendingSetup = CountToken(operation.refs.counters->pendingSetups);
    request->inProgress = CountToken(operation.setupsInProgress);
    SetupRequest& handedOver = *request;
    ThreadBody body([&operation, request = std::move(request)]() mutable {
        runSetup(operation, std::move(request));
    });
    if (startEngineThread(operation, "zv-tcp-setup", body))
        return true;
    // The body never ran and still owns the request: the counts go with it, and the connector
    // goes back to the caller, which logs the refusal before it closes it.
    handedOver.inProgress.release();
    handedOver.pendingSetup.release();
    connector = std::move(handedOver.connector);
    return false;
}

} // namespace zavrin
