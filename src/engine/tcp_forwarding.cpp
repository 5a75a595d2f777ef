#include "engine/tcp_forwarding.h"

#include "engine/engine_thread.h"
#include "engine/forwarding_operation.h"
#include "engine/poll_until.h"
#include "engine/session_events.h"
#include "engine/tcp_session.h"
#include "engine/tcp_setup.h"
#include "platform/clock.h"

#include <cerrno>
#include <optional>
#include <sys/socket.h>

namespace zavrin {

namespace {

// As deep as the system allows: a burst of connectors that overflowed a short queue would leave
// ordinary clients waiting for their SYN retries.
constexpr int listenBacklog = SOMAXCONN;

// Bound to the operation's address and listening, or invalid. SO_REUSEADDR lets a restart bind
// while connections of the last run linger in TIME_WAIT; a port that another socket listens on
// still fails.
// An invalid socket with `*error` set to the failed call's errno.
Socket openListenSocket(const ForwardingOperation& operation, int* error) {
    Socket socket = Socket::tcp();
    if (!socket.valid()) {
        *error = errno;
        return socket;
    }
    int one = 1;
    setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    SysResult result = socket.bind({operation.localAddress, operation.localPort});
    if (result.ok())
        result = socket.listen(listenBacklog);
    if (!result.ok()) {
        *error = result.error();
        return Socket();
    }
    return socket;
}

// The first admission check that refuses the connector, or nothing when it may have a session.
// The counters are snapshots; the setup start raises pendingSetups before the next accept.
std::optional<SessionEvent> checkAdmission(const ForwardingOperation& operation, uint32_t address) {
    const EngineCounters& counters = *operation.refs.counters;
    if (operation.applyFilters && !operation.filterTest(address))
        return SessionEvent::BadIp;
    const int32_t pendingSetups = counters.pendingSetups.load();
    if (pendingSetups >= maxPendingSetups)
        return SessionEvent::TooManyThreads;
    // Setups first: one that completes in between raises sessionCount before it leaves
    // setupsInProgress, so it is counted once or twice here, never missed.
    const int32_t setups = operation.setupsInProgress.load();
    if (setups + operation.sessionCount.load() >= operation.maxSessions)
        return SessionEvent::TooManySessions;
    if (counters.threadCount.load() >= pendingSetups + threadBudget)
        return SessionEvent::TooManyThreads;
    return std::nullopt;
}

void admit(ForwardingOperation& operation, Socket connector, SocketAddress peer,
           const std::shared_ptr<TcpListenerRun>& run) {
    std::optional<SessionEvent> refusal = checkAdmission(operation, peer.address);
    if (!refusal && !startTcpSetup(operation, connector, peer, run))
        refusal = SessionEvent::AllocationFault;
    if (!refusal)
        return;
    // Counted and logged before the close, so a connector that sees its connection end finds
    // the reason already there.
    produceEvent(operation, *refusal, peer);
    connector.close();
}

// Errors that concern one connector or a passing shortage, not the listening socket: accept
// again rather than stop the operation because of one connector or a moment without descriptors.
bool acceptMayRetry(int error) {
    switch (error) {
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EPERM:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return true;
    default:
        return false;
    }
}

void acceptLoop(ForwardingOperation& operation, const std::shared_ptr<TcpListenerRun>& run) {
    for (;;) {
        SocketAddress peer;
        // Non-blocking from the start: its relay pump waits in poll, never in a call.
        Socket connector = operation.listenSocket.accept(&peer, Blocking::No);
        if (!connector.valid()) {
            const int error = errno;
            if (operation.listenSocket.interrupted() || !acceptMayRetry(error))
                return;
            // The connector stays queued; give descriptors or memory a moment to come back.
            if (error != ECONNABORTED && error != EPROTO)
                sleepMs(pollMs);
            continue;
        }
        admit(operation, std::move(connector), peer, run);
    }
}

// Ends every session, and every setup's connect in progress: a shut-down handshake fails at
// once, and its setup ends as one of a stopping operation.
void endAllSessions(ForwardingOperation& operation, TcpListenerRun& run) {
    std::lock_guard lock(operation.tcpSessionsLock);
    run.sessionsEnded = true;
    for (const std::shared_ptr<TcpSession>& session : operation.tcpSessions)
        session->end(SessionEnd::Stopped);
    for (const Socket* remote : run.connecting)
        remote->shutdown(SHUT_RDWR);
}

} // namespace

void runTcpListener(ForwardingOperation& operation) {
    ThreadCountHold counted(operation);
    int error = 0;
    Socket socket = openListenSocket(operation, &error);
    if (!socket.valid()) {
        listenerFailed(operation, counted, error);
        return;
    }
    operation.listenSocket.reset(std::move(socket));
    auto run = std::make_shared<TcpListenerRun>();
    operation.starting.store(false);

    acceptLoop(operation, run);

    operation.listenSocket.close();
    endAllSessions(operation, *run);
    listenerEnded(operation, counted);
}

} // namespace zavrin
