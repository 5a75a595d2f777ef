#pragma once

#include "engine/engine_thread.h"

#include <memory>

namespace zavrin {

struct ForwardingOperation;
struct TcpSession;

// Starts the remote-to-connector pump of a connected session on a thread of its own. It holds
// until the caller opens the session (TcpSession::open), once it is listed and counted. False
// when no thread could be started: then nothing is relayed and the caller's reference is the one
// that closes the sockets, after the caller has logged why.
bool startRemotePump(ForwardingOperation& operation, const std::shared_ptr<TcpSession>& session);

// Runs the connector-to-remote pump of an opened session on the calling thread: the setup's own,
// which goes on as this pump instead of handing it to another thread. `counted` is that thread's
// hold on its counts, released here as the pump ends, as a started pump's is.
// The pump that ends last unlists the session, logs its end and lowers the session counts.
void runConnectorPump(ForwardingOperation& operation, std::shared_ptr<TcpSession> session,
                      ThreadCountHold counted);

} // namespace zavrin
