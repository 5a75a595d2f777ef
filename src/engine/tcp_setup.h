#pragma once

#include "platform/socket.h"
#include "platform/socket_address.h"

#include <list>
#include <memory>

namespace zavrin {

class EventLoop;
struct ForwardingOperation;

// What one listener run shares with the setups it started. Once the listener has ended its
// sessions, a setup that completes later must not list its session any more: it ends it at once.
// The sockets of the setups that are connecting are listed, so that the listener's teardown can
// abort their handshakes at once: a stop then waits for its own setups only as long as their
// threads take to notice. Both guarded by the operation's tcpSessionsLock.
struct TcpListenerRun {
    bool sessionsEnded = false;
    std::list<const Socket*> connecting;
};

class TcpSetup;

// The setup of a connector about to be admitted, as a task on `loop` (the one that accepted it),
// counted as the setup thread it stands for. The application's pendingSetups, the operation's
// setupsInProgress and the thread counts are raised here, so that the admission limits count it
// at once (the caller holds its admission lock from its checks until here). Null when no setup
// can be started, with nothing raised.
std::shared_ptr<TcpSetup> prepareTcpSetup(ForwardingOperation& operation, EventLoop& loop);

// Sets up the connector's session: resolves the remote host (a name on a thread of its own, so
// that the loop never waits for it), connects without blocking, and hands the connected session
// to its two relay pumps on the same loop. Loop thread only.
void beginTcpSetup(const std::shared_ptr<TcpSetup>& setup, Socket connector,
                   SocketAddress connectorAddress, std::shared_ptr<TcpListenerRun> run);

} // namespace zavrin
