#include "engine/tcp_setup.h"

#include "engine/engine_thread.h"
#include "engine/forwarding_operation.h"
#include "engine/session_counts.h"
#include "engine/session_events.h"
#include "engine/tcp_relay.h"
#include "engine/tcp_session.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <new>
#include <optional>
#include <sys/socket.h>

namespace zavrin {

namespace {

struct SetupRequest {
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

// Lists and counts the session, then starts its pumps. A session that completes while the
// operation is stopping, or after its listener has already ended every session, is ended at once
// and not announced.
void openSession(ForwardingOperation& operation, SetupRequest& request, Socket remote) {
    auto session = std::make_shared<TcpSession>(std::move(request.connector), std::move(remote),
                                                request.connectorAddress);
    std::optional<TcpSessionEntry> entry;
    {
        std::lock_guard lock(operation.tcpSessionsLock);
        if (!request.run->sessionsEnded)
            entry = operation.tcpRemoteSockets.insert(operation.tcpRemoteSockets.end(), session);
    }
    raiseSessionCounts(operation);

    const bool endAtOnce = operation.stopping.load() || !entry;
    // Announced before the pumps run, so that its end is always logged after it.
    if (!endAtOnce)
        produceEvent(operation, SessionEvent::Accepted, request.connectorAddress);
    startRelayPumps(operation, session, entry);
    if (endAtOnce)
        session->end();
}

// Connects the connector's session; the event of the failure otherwise.
std::optional<SessionEvent> setUp(ForwardingOperation& operation, SetupRequest& request) {
    const std::optional<uint32_t> address =
        remoteAddressOf(operation, request.connectorAddress.address);
    if (!address)
        return SessionEvent::UnableToResolve;
    Socket remote = Socket::tcp();
    if (!remote.valid())
        return SessionEvent::UnableToCreateSocket;
    if (!remote.connect({*address, operation.remotePort}).ok())
        return SessionEvent::UnableToConnect;
    disableNagle(remote);
    disableNagle(request.connector);
    openSession(operation, request, std::move(remote));
    return std::nullopt;
}

void runSetup(ForwardingOperation& operation, std::unique_ptr<SetupRequest> request) {
    if (const std::optional<SessionEvent> failure = setUp(operation, *request)) {
        produceEvent(operation, *failure, request->connectorAddress);
        request->connector.close();
    }
    request.reset();
    operation.refs.counters->pendingSetups.fetch_sub(1);
    lowerThreadCounts(operation);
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

    EngineCounters& counters = *operation.refs.counters;
    counters.pendingSetups.fetch_add(1);
    SetupRequest& handedOver = *request;
    ThreadBody body([&operation, request = std::move(request)]() mutable {
        runSetup(operation, std::move(request));
    });
    if (startEngineThread(operation, "zv-tcp-setup", body))
        return true;
    counters.pendingSetups.fetch_sub(1);
    // The body never ran and still owns the request: the connector goes back to the caller,
    // which logs the refusal before it closes it.
    connector = std::move(handedOver.connector);
    return false;
}

} // namespace zavrin
