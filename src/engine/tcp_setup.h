#pragma once

#include "platform/socket.h"
#include "platform/socket_address.h"

#include <list>
#include <memory>

namespace zavrin {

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

// Hands an admitted connector to a new setup thread, which resolves the remote host, connects,
// starts the remote-to-connector pump and goes on as the connector-to-remote pump. The
// application's pendingSetups and the operation's setupsInProgress are raised before the thread
// exists, so the admission limits count it at once. Takes the connector on success; false when no
// setup could be started, with the connector left to the caller and nothing raised.
bool startTcpSetup(ForwardingOperation& operation, Socket& connector,
                   SocketAddress connectorAddress, std::shared_ptr<TcpListenerRun> run);

} // namespace zavrin
