#include "engine/tcp_forwarding.h"

#include "engine/engine_thread.h"
#include "engine/forwarding_operation.h"
#include "engine/poll_until.h"
#include "engine/session_events.h"
#include "engine/tcp_session.h"
#include "engine/tcp_setup.h"
#include "engine/tcp_socket_options.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zavrin {

namespace {

// As deep as the system allows: a burst of connectors that overflowed a short queue would leave
// ordinary clients waiting for their SYN retries.
constexpr int listenBacklog = SOMAXCONN;

// Connectors one loop takes per wake-up. The listener is level-triggered: connectors still
// queued wake a loop again at once, so taking one at a time costs no accept that only says
// "none left", and the loops share a burst among them.
constexpr int acceptsPerWake = 1;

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
    // Every accepted connector takes these over from the listening socket, with no call of its
    // own.
    disableNagle(socket);
    enableKeepAlive(socket, operation.tcpTimeouts);
    SysResult result = socket.bind({operation.localAddress, operation.localPort});
    if (result.ok())
        result = socket.listen(listenBacklog);
    if (result.ok())
        result = socket.setNonBlocking();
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
    if (operation.live.applyFilters() && !operation.filterTest(address))
        return SessionEvent::BadIp;
    const int32_t pendingSetups = counters.pendingSetups.load();
    if (pendingSetups >= maxPendingSetups)
        return SessionEvent::TooManyThreads;
    // Setups first: one that completes in between raises sessionCount before it leaves
    // setupsInProgress, so it is counted once or twice here, never missed.
    const int32_t setups = operation.setupsInProgress.load();
    if (setups + operation.sessionCount.load() >= operation.live.maxSessions())
        return SessionEvent::TooManySessions;
    if (counters.threadCount.load() >= pendingSetups + threadBudget)
        return SessionEvent::TooManyThreads;
    return std::nullopt;
}

// Sessions more on the accepting loop than on the least loaded one before a new one goes there.
constexpr int loadMargin = 2;

// Starts the setup on another loop: one wake-up of that loop, paid only to even the loads out.
void handOver(EventLoop& target, std::shared_ptr<TcpSetup> setup, Socket connector,
              SocketAddress peer, const std::shared_ptr<TcpListenerRun>& run) {
    struct Handed {
        std::shared_ptr<TcpSetup> setup;
        Socket connector;
        SocketAddress peer;
        std::shared_ptr<TcpListenerRun> run;
    };
    auto handed =
        std::make_shared<Handed>(Handed{std::move(setup), std::move(connector), peer, run});
    target.post([handed] {
        beginTcpSetup(handed->setup, std::move(handed->connector), handed->peer,
                      std::move(handed->run));
    });
}

// Admits or refuses one connector. Loops accept at the same time: the checks and the counts that
// the next check reads are one step under `admission`, as they were on one listener thread.
void admit(ForwardingOperation& operation, Socket connector, SocketAddress peer,
           const std::shared_ptr<TcpListenerRun>& run, EventLoop& loop, std::mutex& admission) {
    std::optional<SessionEvent> refusal;
    std::shared_ptr<TcpSetup> setup;
    // A session stays on the loop that accepted it, unless that loop carries clearly more than
    // another: one loop that happens to be waiting whenever connectors come would otherwise
    // take every long session while the others idle.
    EventLoop& target = operation.loops->leastLoaded(loop, loadMargin);
    {
        std::lock_guard lock(admission);
        refusal = checkAdmission(operation, peer.address);
        if (!refusal) {
            setup = prepareTcpSetup(operation, target);
            if (!setup)
                refusal = SessionEvent::AllocationFault;
        }
    }
    if (setup && &target == &loop) {
        beginTcpSetup(setup, std::move(connector), peer, run);
        return;
    }
    if (setup) {
        handOver(target, std::move(setup), std::move(connector), peer, run);
        return;
    }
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

// The listener of one operation run: one listening socket that every loop watches (a wake-up
// goes to one loop only, EPOLLEXCLUSIVE), so that a connector's session lives on the loop that
// accepted it, with no hand-over. Counted as the one listener thread it stands for.
class TcpListener : public std::enable_shared_from_this<TcpListener> {
public:
    TcpListener(ForwardingOperation& operation, ThreadCountHold counted)
        : m_operation(operation), m_counted(std::move(counted)),
          m_run(std::make_shared<TcpListenerRun>()) {
        // A descriptor kept for the moment the process has none left: closed, it lets the
        // listener take the connector that waits and refuse it, rather than leave it hanging.
        m_spare.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
    ~TcpListener() { closeSpare(); }
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    void attach() {
        EventLoops& loops = *m_operation.loops;
        m_watches.reserve(loops.size());
        for (size_t i = 0; i < loops.size(); ++i)
            m_watches.push_back(std::make_unique<LoopWatch>(*this, loops.loop(i)));
        m_self = shared_from_this();
        for (std::unique_ptr<LoopWatch>& watch : m_watches)
            watch->loop.post([self = m_self, watch = watch.get()] { self->arm(*watch); });
    }

private:
    // This listener as one loop watches it; touched by that loop alone.
    struct LoopWatch final : EventLoop::Watcher {
        LoopWatch(TcpListener& owner, EventLoop& loop) : owner(owner), loop(loop) {}
        void ready(uint32_t) override { owner.acceptOn(*this); }
        TcpListener& owner;
        EventLoop& loop;
        bool watching = false;
        bool detached = false;
        EventLoop::TimerId retry{};
        bool retrying = false;
    };

    int fd() const { return m_operation.listenSocket.socket().fd(); }

    void arm(LoopWatch& watch) {
        watch.retrying = false;
        if (watch.detached || m_ending.load())
            return;
        // Connectors that queued before the loop watched are reported at once.
        if (watch.loop.watch(fd(), EPOLLIN | EPOLLEXCLUSIVE, &watch))
            watch.watching = true;
        else
            beginEnd();
    }

    // Gives descriptors or memory a moment to come back; the connectors stay queued.
    void pause(LoopWatch& watch) {
        watch.loop.unwatch(fd(), &watch);
        watch.watching = false;
        watch.retrying = true;
        watch.retry = watch.loop.at(monotonicMs() + pollMs, [this, &watch] { arm(watch); });
    }

    bool takeSpare() {
        std::lock_guard lock(m_spareLock);
        if (!m_spare.valid())
            return false;
        m_spare.reset();
        m_spareTaken.store(true);
        return true;
    }

    void restoreSpare() {
        if (!m_spareTaken.load())
            return;
        std::lock_guard lock(m_spareLock);
        if (!m_spare.valid())
            m_spare.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        m_spareTaken.store(!m_spare.valid());
    }

    void closeSpare() {
        std::lock_guard lock(m_spareLock);
        m_spare.reset();
    }

    void acceptOn(LoopWatch& watch) {
        for (int i = 0; i < acceptsPerWake && watch.watching; ++i) {
            SocketAddress peer;
            // Non-blocking from the start: its relay waits in the loop, never in a call.
            Socket connector = m_operation.listenSocket.accept(&peer, Blocking::No);
            if (connector.valid()) {
                admit(m_operation, std::move(connector), peer, m_run, watch.loop, m_admission);
                restoreSpare();
                continue;
            }
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK)
                return;
            if (m_operation.listenSocket.interrupted() || !acceptMayRetry(error)) {
                beginEnd();
                return;
            }
            if ((error == EMFILE || error == ENFILE) && takeSpare())
                continue;
            if (error != ECONNABORTED && error != EPROTO) {
                pause(watch);
                return;
            }
        }
    }

    // Every loop lets go of the socket on its own thread; the last one ends the run.
    void beginEnd() {
        if (m_ending.exchange(true))
            return;
        for (std::unique_ptr<LoopWatch>& watch : m_watches)
            watch->loop.post([self = m_self, watch = watch.get()] { self->detach(*watch); });
    }

    void detach(LoopWatch& watch) {
        if (watch.watching)
            watch.loop.unwatch(fd(), &watch);
        if (watch.retrying)
            watch.loop.cancel(watch.retry);
        watch.watching = false;
        watch.retrying = false;
        watch.detached = true;
        if (m_detached.fetch_add(1) + 1 == m_watches.size())
            endRun(watch.loop);
    }

    void endRun(EventLoop& loop) {
        m_operation.listenSocket.close();
        closeSpare();
        endAllSessions(m_operation, *m_run);
        awaitOthers(loop);
    }

    // The listener's own count stays raised until every other task of the operation is gone,
    // so that `running` turns false only when nothing of the operation runs any more.
    void awaitOthers(EventLoop& loop) {
        if (m_operation.threadCount.load() > 1) {
            loop.at(monotonicMs() + pollMs, [this, &loop] { awaitOthers(loop); });
            return;
        }
        std::shared_ptr<TcpListener> self = std::move(m_self);
        loop.retire(self);
        m_counted.release();
        m_operation.running.store(false);
    }

    ForwardingOperation& m_operation;
    ThreadCountHold m_counted;
    std::shared_ptr<TcpListenerRun> m_run;
    std::vector<std::unique_ptr<LoopWatch>> m_watches;
    std::shared_ptr<TcpListener> m_self;
    std::mutex m_admission;
    std::mutex m_spareLock;
    UniqueFd m_spare;
    // The spare has been used and is to be opened again.
    std::atomic<bool> m_spareTaken{false};
    std::atomic<bool> m_ending{false};
    std::atomic<size_t> m_detached{0};
};

} // namespace

bool startTcpListener(ForwardingOperation& operation) {
    std::optional<ThreadCountHold> counted = countEngineTask(operation, "zv-tcp-listen");
    if (!counted) {
        operation.startError.store(EAGAIN);
        operation.running.store(false);
        operation.starting.store(false);
        return false;
    }
    int error = 0;
    Socket socket = openListenSocket(operation, &error);
    if (!socket.valid()) {
        listenerFailed(operation, *counted, error);
        return false;
    }
    operation.listenSocket.reset(std::move(socket));
    auto listener = std::make_shared<TcpListener>(operation, std::move(*counted));
    listener->attach();
    operation.starting.store(false);
    return true;
}

} // namespace zavrin
