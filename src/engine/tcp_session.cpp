#include "engine/tcp_session.h"

#include <sys/socket.h>

namespace zavrin {

TcpSession::TcpSession(Socket connector, Socket remote, SocketAddress connectorAddress)
    : m_connector(std::move(connector)), m_remote(std::move(remote)),
      m_connectorAddress(connectorAddress) {}

void TcpSession::end() {
    if (m_ended.exchange(true, std::memory_order_acq_rel))
        return;
    m_connector.shutdown(SHUT_RDWR);
    m_remote.shutdown(SHUT_RDWR);
}

void TcpSession::release(Start how) {
    m_start.store(how, std::memory_order_release);
    m_start.notify_all();
}

bool TcpSession::awaitOpen() {
    m_start.wait(Start::Pending, std::memory_order_acquire);
    return m_start.load(std::memory_order_acquire) == Start::Open;
}

} // namespace zavrin
