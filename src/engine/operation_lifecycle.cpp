// A record's start and stop: the listener that start leaves running (a thread for UDP, a task on
// the event loops for TCP), and the order in which stop takes an operation down so that nothing
// of it runs once stop has returned.
#include "engine/engine_thread.h"
#include "engine/forwarding_operation.h"
#include "engine/poll_until.h"
#include "engine/tcp_forwarding.h"
#include "engine/udp_forwarding.h"
#include "platform/event_loop.h"

#include <cerrno>

namespace zavrin {

ForwardingOperation::~ForwardingOperation() {
    if (running.load())
        stop();
}

bool ForwardingOperation::start() {
    if (running.load())
        return true;
    if (protocol != protocolTcp && protocol != protocolUdp)
        return false;

    totalSessions.store(0);
    bytesFromConnectors.store(0.0);
    bytesFromRemote.store(0.0);
    refusals.reset();

    // Before any engine thread of this start exists, which reads only these from now on.
    live.set(config());
    startError.store(0);
    running.store(true);
    starting.store(true);
    bool started;
    if (protocol == protocolTcp) {
        loops = EventLoops::acquire(loopCount);
        if (!loops) {
            startError.store(errno);
            running.store(false);
            starting.store(false);
            return false;
        }
        if (!startTcpListener(*this)) {
            loops.reset();
            return false;
        }
        return running.load();
    } else {
        udpStopRequested.store(false);
        started = startEngineThread(*this, "zv-udp-listen", [this] { runUdpListener(*this); });
    }
    if (!started) {
        startError.store(errno);
        running.store(false);
        starting.store(false);
        return false;
    }
    pollUntil([this] { return !starting.load(); });
    return running.load();
}

void ForwardingOperation::stop() {
    if (!running.load()) {
        // A listener that ended on its own left the loops to the stop.
        loops.reset();
        stopping.store(false);
        return;
    }
    if (protocol == protocolUdp) {
        udpStopRequested.store(true);
        pollUntil([this] { return sessionCount.load() == 0; });
        if (forwardIcmp)
            icmpSocket.interrupt();
        listenSocket.interrupt();
    } else {
        // The listener closes the socket once its accept has returned, then ends every session.
        listenSocket.interrupt();
        // Only this operation's setups are waited for: the listener's teardown has ended their
        // connects, and another operation's busy setups must not hold this stop for ever.
        pollUntil([this] { return sessionCount.load() == 0; });
        pollUntil([this] { return setupsInProgress.load() == 0; });
        pollUntil([this] { return sessionCount.load() == 0; });
        pollUntil([this] { return threadCount.load() == 0; });
    }
    pollUntil([this] { return !running.load(); });
    // Session and timer threads lower their counts just after the session count; wait for them
    // too, so that nothing of this operation runs once stop has returned.
    pollUntil([this] { return threadCount.load() == 0; });
    if (protocol == protocolUdp) {
        icmpSocket.close();
        listenSocket.close();
    }
    // The last operation's release ends the loops, and their descriptors close.
    loops.reset();
    stopping.store(false);
}

} // namespace zavrin
