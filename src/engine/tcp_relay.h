#pragma once

#include "engine/engine_thread.h"

#include <memory>

namespace zavrin {

class EventLoop;
struct ForwardingOperation;
struct TcpSession;

// Relays a connected, listed and counted session on `loop`: its two pumps (connector to remote,
// remote to connector) are tasks there, each counted as the thread it stands for by the hold it
// is given. A pump that has passed its sender's end of stream on lets go of its count at once;
// the pump that ends last unlists the session, logs its end, lowers the session counts and then
// its own thread count. Loop thread only.
void startTcpRelay(ForwardingOperation& operation, EventLoop& loop,
                   std::shared_ptr<TcpSession> session, ThreadCountHold toRemote,
                   ThreadCountHold toConnector);

} // namespace zavrin
