#include "engine/udp_forwarding.h"

#include "engine/engine_thread.h"
#include "engine/forwarding_operation.h"
#include "engine/icmp_relay.h"
#include "engine/poll_until.h"
#include "engine/session_counts.h"
#include "engine/session_events.h"
#include "engine/udp_session.h"
#include "platform/clock.h"
#include "platform/datagram_batch.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace zavrin {

namespace {

// A datagram is at most 64 KiB; one buffer of that size never truncates.
constexpr size_t datagramBufferSize = 65536;
// The inactivity timer's resolution: a session ends within one step after its time is up or a
// stop is requested.
constexpr int timerStepMs = 100;
constexpr int listenerReceiveBuffer = 4 * 1024 * 1024;
// Datagrams the listener takes off its socket per receive: one call then carries a sender's
// burst. Each slot reserves 64 KiB of address space, of which small datagrams touch a page.
constexpr size_t listenerBatchSize = 32;

using SessionPointer = std::shared_ptr<UdpSession>;

void removeSession(ForwardingOperation& operation, const SessionPointer& session) {
    std::lock_guard lock(operation.udpSessionsLock);
    operation.udpSessions.remove(session);
}

// Why the timer ends the session at this step; nothing while it lives on.
std::optional<SessionEnd> timerStep(ForwardingOperation& operation, UdpSession& session) {
    // Widened: with the largest timeout the idle time would otherwise overflow just before
    // reaching it.
    const int64_t idle = int64_t{session.idleMs.fetch_add(timerStepMs)} + timerStepMs;
    if (idle > operation.live.udpTimeoutMs())
        return SessionEnd::Timeout;
    if (operation.udpStopRequested.load())
        return SessionEnd::Stopped;
    return std::nullopt;
}

void runTimer(ForwardingOperation& operation, UdpSession& session) {
    const ThreadCountHold counted(operation);
    for (;;) {
        sleepMs(timerStepMs);
        // Ended by a disconnect meanwhile: nothing is left to do.
        if (session.closing.load())
            break;
        if (const std::optional<SessionEnd> reason = timerStep(operation, session)) {
            // From here on the listener drops the connector's datagrams instead of sending them.
            std::lock_guard lock(operation.udpSessionsLock);
            session.endLocked(*reason);
            break;
        }
    }
}

// The one end of every session, whether it ran in full or its thread could not run: out of the
// table first, so that the listener can no longer send on its socket, then closed, reported and
// uncounted. An ended session's figures are read once it is out of the table, with every
// datagram the listener counted for it.
void finishSession(ForwardingOperation& operation, const SessionPointer& session,
                   SocketAddress connector, SessionEvent event) {
    removeSession(operation, session);
    session->sessionSocket.shutdown(SHUT_RD);
    session->sessionSocket.close();
    produceEvent(operation, event, connector,
                 event == SessionEvent::Ended ? session->figures.outcome() : SessionOutcome{});
    lowerSessionCounts(operation);
    session->markFinished();
}

// A session whose thread could not run in full.
void abandonSession(ForwardingOperation& operation, const SessionPointer& session,
                    SocketAddress connector) {
    finishSession(operation, session, connector, SessionEvent::AllocationFault);
}

void relayFromRemote(ForwardingOperation& operation, UdpSession& session) {
    // Not zero-filled: only the pages a receive writes become resident, a few for small
    // datagrams instead of all sixteen for every session.
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[datagramBufferSize]);
    if (!buffer) {
        // Nothing comes back to the connector; the session still ends with its timer.
        session.figures.noteEnd(SessionEnd::Failed);
        return;
    }
    const Socket& remote = session.sessionSocket;
    const Socket& listener = operation.listenSocket.socket();
    const SocketAddress connector{session.clientAddress, session.clientPort};
    for (;;) {
        // 0 is an empty datagram or the timer's shutdown; an error is most often the remote
        // host's port-unreachable. Either way the session lives on until its timer ends it.
        const ssize_t received = remote.receive(buffer.get(), datagramBufferSize);
        if (received <= 0) {
            // Recorded unless the timer has already ended the session (its shutdown reads as 0).
            const bool refused = received == 0 || errno == ECONNREFUSED;
            session.figures.noteEnd(refused ? SessionEnd::Remote : SessionEnd::Failed);
            break;
        }
        operation.bytesFromRemote.fetch_add(static_cast<double>(received));
        session.figures.fromRemote.add(static_cast<size_t>(received));
        session.idleMs.store(0);
        if (listener.sendTo(buffer.get(), static_cast<size_t>(received), connector) < 0) {
            session.figures.noteEnd(SessionEnd::Failed);
            break;
        }
    }
}

void runSession(ForwardingOperation& operation, const SessionPointer& session,
                SocketAddress connector) {
    const ThreadCountHold counted(operation);
    if (!startEngineThread(operation, "zv-udp-timer",
                           [&operation, session] { runTimer(operation, *session); })) {
        abandonSession(operation, session, connector);
        return;
    }
    relayFromRemote(operation, *session);
    // Whoever ended the session no longer touches its socket.
    pollUntil([&session] { return session->closing.load(); });
    finishSession(operation, session, connector, SessionEvent::Ended);
}

// The connector's session, or null. Walks the table from the oldest entry, under the lock.
UdpSession* findSession(ForwardingOperation& operation, SocketAddress source) {
    for (const SessionPointer& session : operation.udpSessions)
        if (session->clientAddress == source.address && session->clientPort == source.port)
            return session.get();
    return nullptr;
}

// Consecutive datagrams of one receive batch that go out through the same session, collected
// while the listener holds udpSessionsLock and sent before it lets go of the lock, so that the
// timer cannot close the session's socket meanwhile.
class SessionRun {
public:
    explicit SessionRun(size_t capacity) : m_batch(capacity) {}

    void add(UdpSession& session, std::span<const uint8_t> datagram) {
        if (&session != m_session || m_batch.full())
            flush();
        m_session = &session;
        m_batch.add(datagram);
    }

    void flush() {
        // A failed send toward the remote host is not a reason to end anything.
        if (m_session)
            (void)m_batch.send(m_session->sessionSocket);
        m_session = nullptr;
    }

private:
    SendBatch m_batch;
    // Set while the batch holds datagrams.
    UdpSession* m_session = nullptr;
};

// The admission checks in their order; the first that fails names the event.
std::optional<SessionEvent> admissionRefusal(const ForwardingOperation& operation) {
    if (operation.sessionCount.load() >= operation.live.maxSessions())
        return SessionEvent::TooManySessions;
    const EngineCounters& counters = *operation.refs.counters;
    if (counters.threadCount.load() >= counters.pendingSetups.load() + threadBudget)
        return SessionEvent::TooManyThreads;
    return std::nullopt;
}

void createSession(ForwardingOperation& operation, const uint8_t* data, size_t length,
                   SocketAddress source) {
    if (std::optional<SessionEvent> refusal = admissionRefusal(operation)) {
        produceEvent(operation, *refusal, source);
        return;
    }
    const std::optional<uint32_t> remoteAddress = remoteAddressOf(operation, source.address);
    if (!remoteAddress) {
        produceEvent(operation, SessionEvent::UnableToResolve, source);
        return;
    }
    Socket socket = Socket::udp();
    if (!socket.valid()) {
        produceEvent(operation, SessionEvent::UnableToCreateSocket, source);
        return;
    }
    // The remote port of the values the remote address came from; a change in place between the
    // two reads would otherwise mix them.
    const uint16_t remotePort = operation.liveConfig()->remotePort;
    if (!socket.connect(SocketAddress{*remoteAddress, remotePort}).ok()) {
        produceEvent(operation, SessionEvent::UnableToConnect, source);
        return;
    }

    auto session = std::make_shared<UdpSession>();
    session->figures.remote = SocketAddress{*remoteAddress, remotePort};
    session->figures.fromConnector.add(length);
    SocketAddress local;
    if (socket.localAddress(&local).ok())
        session->sessionLocalPort = local.port;
    session->sessionSocket = std::move(socket);
    session->clientAddress = source.address;
    session->clientPort = source.port;

    {
        std::lock_guard lock(operation.udpSessionsLock);
        operation.udpSessions.push_back(session);
    }
    // Sent only once the session is in the table: an ICMP error about this very datagram can
    // come back at once, and the relay must find the session to pass it on.
    (void)session->sessionSocket.send(data, length);
    raiseSessionCounts(operation);
    produceEvent(operation, SessionEvent::Accepted, source);
    if (!startEngineThread(operation, "zv-udp-session", [&operation, session, source] {
            runSession(operation, session, source);
        }))
        abandonSession(operation, session, source);
}

bool stopRequested(const ForwardingOperation& operation) {
    // After stop's shutdown a receive returns 0 at once; an empty datagram is data.
    return operation.udpStopRequested.load() || operation.listenSocket.interrupted();
}

// Handles the datagrams of one receive in their order, each exactly as if it had been received
// alone; false once stop has been requested.
bool handleBatch(ForwardingOperation& operation, const ReceiveBatch& batch, size_t count,
                 SessionRun& run) {
    // Taken for a lookup and kept across the datagrams that go to existing sessions; let go
    // before every event and every new session, which need other locks or take their time.
    std::unique_lock lock(operation.udpSessionsLock, std::defer_lock);
    const auto letGo = [&] {
        run.flush();
        if (lock.owns_lock())
            lock.unlock();
    };
    for (size_t i = 0; i < count; ++i) {
        if (stopRequested(operation)) {
            letGo();
            return false;
        }
        const std::span<const uint8_t> datagram = batch.datagram(i);
        const SocketAddress source = batch.source(i);
        if (operation.live.applyFilters() && !operation.filterTest(source.address)) {
            letGo();
            produceEvent(operation, SessionEvent::BadIp, source);
            continue;
        }
        // Counted even when the datagram is dropped below.
        operation.bytesFromConnectors.fetch_add(static_cast<double>(datagram.size()));
        if (!lock.owns_lock())
            lock.lock();
        if (UdpSession* session = findSession(operation, source)) {
            // Counted as the operation's total counts it, also when dropped.
            session->figures.fromConnector.add(datagram.size());
            if (!session->closing) {
                session->idleMs.store(0);
                run.add(*session, datagram);
            }
            continue;
        }
        letGo();
        createSession(operation, datagram.data(), datagram.size(), source);
    }
    letGo();
    return true;
}

void receiveDatagrams(ForwardingOperation& operation, ReceiveBatch& batch) {
    const Socket& listener = operation.listenSocket.socket();
    SessionRun run(batch.capacity());
    for (;;) {
        const int received = batch.receive(listener);
        if (received < 0) {
            if (isConnectorResetError(errno) && !operation.udpStopRequested.load())
                continue;
            break;
        }
        if (!handleBatch(operation, batch, static_cast<size_t>(received), run))
            break;
    }
}

// False with `*error` set to the failed call's errno.
bool openListener(ForwardingOperation& operation, int* error) {
    Socket socket = Socket::udp();
    if (!socket.valid()) {
        *error = errno;
        return false;
    }
    if (const SysResult bound =
            socket.bind(SocketAddress{operation.localAddress, operation.localPort});
        !bound.ok()) {
        *error = bound.error();
        return false;
    }
    // One thread drains every connector's datagrams; a deep queue rides out its pauses (capped by
    // net.core.rmem_max, so this is a wish, not a failure when refused).
    int depth = listenerReceiveBuffer;
    setsockopt(socket.fd(), SOL_SOCKET, SO_RCVBUF, &depth, sizeof depth);
    operation.listenSocket.reset(std::move(socket));
    if (operation.forwardIcmp && !setUpIcmpRelay(operation)) {
        *error = errno;
        operation.listenSocket.close();
        return false;
    }
    return true;
}

} // namespace

bool isConnectorResetError(int error) {
    return error == ECONNREFUSED || error == ECONNRESET;
}

void runUdpListener(ForwardingOperation& operation) {
    ThreadCountHold counted(operation);
    ReceiveBatch batch(listenerBatchSize);
    int error = ENOMEM;
    if (!batch.valid() || !openListener(operation, &error)) {
        listenerFailed(operation, counted, error);
        return;
    }
    operation.starting.store(false);

    receiveDatagrams(operation, batch);

    // Stop shuts the raw socket down; the relay reads the session table until then.
    pollUntil([&operation] { return !operation.forwardIcmp || !operation.icmpRunning.load(); });
    // A listener that ended without a stop leaves its sessions to their timers; they send
    // through the listening socket, which stays open until they are gone.
    listenerEnded(operation, counted);
}

} // namespace zavrin
