// A record's start and stop: the listener thread that start leaves running, and the order in
// which stop takes an operation down so that nothing of it runs once stop has returned.
#include "engine/engine_thread.h"
#include "engine/forwarding_operation.h"
#include "engine/poll_until.h"
#include "engine/relay_channel.h"
#include "engine/tcp_forwarding.h"
#include "engine/udp_forwarding.h"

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

    // Read as each operation starts, so that what the relay spends follows the CPUs and quota
    // the process has now (a container's limit may change while it runs).
    refreshRelayCpuAllowance();
    // Before any engine thread of this start exists, which reads only these from now on.
    live.set(config());
    startError.store(0);
    running.store(true);
    starting.store(true);
    bool started;
    if (protocol == protocolTcp) {
        started = startEngineThread(*this, "zv-tcp-listen", [this] { runTcpListener(*this); });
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
    stopping.store(false);
}

} // namespace zavrin
