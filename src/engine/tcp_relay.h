#pragma once

#include "engine/engine_thread.h"
#include "platform/event_loop.h"

#include <cstdint>
#include <memory>
#include <sys/epoll.h>

namespace zavrin {

class EventLoop;
struct ForwardingOperation;
struct TcpSession;

// What a relay watches its sockets for: edge-triggered, with the peer's end of stream apart.
inline constexpr uint32_t tcpRelayEvents = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;

// The remote socket's registration, when its setup made one (a connect that had to wait), and
// the events that completed the connect.
struct RemoteWatch {
    std::unique_ptr<EventLoop::Relay> registration;
    uint32_t events = 0;
};

// Relays a connected, listed and counted session on `loop`: its two pumps (connector to remote,
// remote to connector) are tasks there, each counted as the thread it stands for by the hold it
// is given. A pump that has passed its sender's end of stream on lets go of its count at once;
// the pump that ends last unlists the session, logs its end, lowers the session counts and then
// its own thread count. Loop thread only.
void startTcpRelay(ForwardingOperation& operation, EventLoop& loop,
                   std::shared_ptr<TcpSession> session, ThreadCountHold toRemote,
                   ThreadCountHold toConnector, RemoteWatch remoteWatch);

} // namespace zavrin
