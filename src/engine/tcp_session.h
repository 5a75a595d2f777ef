#pragma once

#include "platform/socket.h"
#include "platform/socket_address.h"

#include <atomic>

namespace zavrin {

// One established TCP session: the connector's socket and the remote-side socket.
//
// Three owners share it through std::shared_ptr: the two relay pumps and the session's entry in
// the operation's `tcpRemoteSockets`. Ending the session, from either pump or from the
// listener's teardown, only shuts both sockets down (once, guarded by an atomic flag), which
// wakes whatever call the other owners are blocked in. The descriptors are closed by the
// destructor, that is when the last owner lets go, so each is closed exactly once and never
// while another thread can still be inside a call on it.
struct TcpSession {
public:
    TcpSession(Socket connector, Socket remote, SocketAddress connectorAddress);
    TcpSession(const TcpSession&) = delete;
    TcpSession& operator=(const TcpSession&) = delete;

    const Socket& connector() const { return m_connector; }
    const Socket& remote() const { return m_remote; }
    SocketAddress connectorAddress() const { return m_connectorAddress; }

    // Shuts both sockets down in both directions; later calls do nothing. Thread-safe.
    void end();
    bool ended() const { return m_ended.load(std::memory_order_acquire); }

private:
    Socket m_connector;
    Socket m_remote;
    SocketAddress m_connectorAddress;
    std::atomic<bool> m_ended{false};
};

} // namespace zavrin
