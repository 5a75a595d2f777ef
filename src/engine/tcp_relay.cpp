#include "engine/tcp_relay.h"

#include "engine/engine_thread.h"
#include "engine/forwarding_operation.h"
#include "engine/relay_copy.h"
#include "engine/session_counts.h"
#include "engine/session_events.h"
#include "engine/tcp_session.h"

#include <new>

namespace zavrin {

namespace {

struct PumpContext {
    std::shared_ptr<TcpSession> session;
    bool primary = false; // remote to connector; does the bookkeeping
    std::optional<TcpSessionEntry> entry;
};

// Moves blocks until either side closes or fails; each block is counted as it arrives. The
// channel's pipe or 64 KiB buffer belongs to this pump thread alone.
void relay(ForwardingOperation& operation, const PumpContext& context) {
    const TcpSession& session = *context.session;
    const Socket& from = context.primary ? session.remote() : session.connector();
    const Socket& to = context.primary ? session.connector() : session.remote();
    std::atomic<double>& total =
        context.primary ? operation.bytesFromRemote : operation.bytesFromConnectors;
    RelayChannel channel;
    for (;;) {
        const ssize_t received = channel.receiveBlock(from);
        if (received <= 0)
            return;
        total.fetch_add(static_cast<double>(received));
        if (!channel.sendBlock(to))
            return;
    }
}

void finishSession(ForwardingOperation& operation, const PumpContext& context) {
    if (context.entry) {
        std::lock_guard lock(operation.tcpSessionsLock);
        operation.tcpRemoteSockets.erase(*context.entry);
    }
    produceEvent(operation, SessionEvent::Ended, context.session->connectorAddress());
    lowerSessionCounts(operation);
}

void runPump(ForwardingOperation& operation, std::unique_ptr<PumpContext> context) {
    relay(operation, *context);
    context->session->end();
    if (context->primary)
        finishSession(operation, *context);
    // The last reference closes the sockets; that must happen before stop can see this thread
    // gone.
    context.reset();
    lowerThreadCounts(operation);
}

bool startPump(ForwardingOperation& operation, std::unique_ptr<PumpContext> context) {
    return startEngineThread(operation, "zv-tcp-pump",
                             [&operation, context = std::move(context)]() mutable {
                                 runPump(operation, std::move(context));
                             });
}

std::unique_ptr<PumpContext> makeContext(const std::shared_ptr<TcpSession>& session, bool primary,
                                         std::optional<TcpSessionEntry> entry) {
    std::unique_ptr<PumpContext> context(new (std::nothrow) PumpContext);
    if (context) {
        context->session = session;
        context->primary = primary;
        context->entry = entry;
    }
    return context;
}

} // namespace

void startRelayPumps(ForwardingOperation& operation, const std::shared_ptr<TcpSession>& session,
                     std::optional<TcpSessionEntry> entry) {
    std::unique_ptr<PumpContext> toRemote = makeContext(session, false, std::nullopt);
    if (!toRemote || !startPump(operation, std::move(toRemote)))
        session->end();

    std::unique_ptr<PumpContext> toConnector = makeContext(session, true, entry);
    if (toConnector && startPump(operation, std::move(toConnector)))
        return;
    session->end();
    PumpContext fallback{session, true, entry};
    finishSession(operation, fallback);
}

} // namespace zavrin
