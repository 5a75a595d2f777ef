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

} // namespace zavrin
