#include "engine/tcp_relay.h"

#include "engine/engine_thread.h"
#include "engine/forwarding_operation.h"
#include "engine/relay_channel.h"
#include "engine/session_counts.h"
#include "engine/session_events.h"
#include "engine/session_figures.h"
#include "engine/tcp_quiet.h"
#include "engine/tcp_session.h"
#include "platform/tcp_progress.h"
#include "platform/thread_start.h"

#include <optional>
#include <sys/socket.h>

namespace zavrin {

namespace {

enum class Direction { ToRemote, ToConnector };

enum class PumpEnd {
    Drained, // the sender's end of stream arrived and was passed on
    Failed,  // a connection failed: the whole session ends
};

// The sender's connection is over although nothing of ours ended it in order: it was reset. (Once
// an end has been passed on toward it, its close is an orderly one.)
bool resetBehindEnd(const TcpSession& session, const Socket& from, SessionEnd sender) {
    if (session.passedEndTo(sender))
        return false;
    const std::optional<TcpProgress> progress = tcpProgress(from.fd());
    return progress && progress->closed;
}

// Moves blocks until the sender's end of stream or a failure, and records which of the two it
// was, should it be the first thing to end the session. Each block is counted as it arrives, in
// the operation's totals and the session's own figures. The channel's pipe or buffer
// belongs to this pump thread alone.
PumpEnd relay(ForwardingOperation& operation, TcpSession& session, Direction direction) {
    const bool toConnector = direction == Direction::ToConnector;
    const Socket& from = toConnector ? session.remote() : session.connector();
    const Socket& to = toConnector ? session.connector() : session.remote();
    std::atomic<double>& total =
        toConnector ? operation.bytesFromRemote : operation.bytesFromConnectors;
    SessionFigures::Direction& figures =
        toConnector ? session.figures.fromRemote : session.figures.fromConnector;
    const SessionEnd sender = toConnector ? SessionEnd::Remote : SessionEnd::Connector;
    QuietWatch quiet(session, operation.tcpTimeouts.quietMs, sender);
    RelayChannel channel(from, to, operation.relayMode, &quiet);
    for (;;) {
        const ssize_t received = channel.receiveBlock();
        if (received == 0) {
            // Only an orderly end is passed on: a reset whose error another call has taken also
            // reads as an end of stream, and so does a session that was ended meanwhile.
            if (session.ended() || resetBehindEnd(session, from, sender))
                return PumpEnd::Failed;
            // Looked at now: the moment the peers' progress stopped may be this one.
            quiet.senderClosed();
            // Everything before it has been sent; the receiver may still answer. Noted before
            // the shutdown: the receiver may answer and close before this thread runs on, and the
            // other pump must then take that close for the orderly one it is.
            session.notePassedEnd(toConnector ? SessionEnd::Connector : SessionEnd::Remote);
            to.shutdown(SHUT_WR);
            return PumpEnd::Drained;
        }
        if (received < 0)
            return PumpEnd::Failed;
        total.fetch_add(static_cast<double>(received));
        figures.add(static_cast<size_t>(received));
        if (!channel.sendBlock())
            return PumpEnd::Failed;
    }
}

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

// Relays one direction of an opened session until it ends, then lets go of the session and
// lowers the thread counts of the thread it runs on.
void runPump(ForwardingOperation& operation, std::shared_ptr<TcpSession> session,
             Direction direction, ThreadCountHold counted) {
    const PumpEnd end = relay(operation, *session, direction);
    session->relayEnded(direction == Direction::ToConnector ? SessionEnd::Remote
                                                            : SessionEnd::Connector);
    // A failure is a cut: the other peer must not take its truncated stream for a whole one.
    if (end == PumpEnd::Failed)
        session->cut(session->failureCause(), TcpSession::CutDelivery::Pending);
    if (session->pumpEnded())
        finishSession(operation, *session);
    // The last reference closes the sockets; that must happen before stop can see this thread
    // gone.
    session.reset();
    counted.release();
}

} // namespace

bool startRemotePump(ForwardingOperation& operation, const std::shared_ptr<TcpSession>& session) {
    // An init-capture, so that the copy is not const and can be moved on.
    return startEngineThread(operation, "zv-tcp-pump", [&operation, opened = session]() mutable {
        opened->awaitOpen();
        runPump(operation, std::move(opened), Direction::ToConnector, ThreadCountHold(operation));
    });
}

void runConnectorPump(ForwardingOperation& operation, std::shared_ptr<TcpSession> session,
                      ThreadCountHold counted) {
    setThreadName("zv-tcp-pump");
    runPump(operation, std::move(session), Direction::ToRemote, std::move(counted));
}

} // namespace zavrin
