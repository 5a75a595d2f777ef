#include "engine/forwarding_operation.h"
#include "engine/tcp_session.h"
#include "engine/udp_session.h"

#include <algorithm>

namespace zavrin {

std::vector<LiveSession> ForwardingOperation::liveSessions() const {
    std::vector<LiveSession> sessions;
    // Sized before the locks are taken, so that they are held for the copying alone; sessions
    // that start meanwhile only cost a reallocation.
    sessions.reserve(static_cast<size_t>(std::max(sessionCount.load(), 0)) + 4);
    {
        std::lock_guard lock(tcpSessionsLock);
        for (const std::shared_ptr<TcpSession>& session : tcpSessions)
            if (session->live())
                sessions.push_back(session->figures.view(protocolTcp, session->connectorAddress()));
    }
    {
        std::lock_guard lock(udpSessionsLock);
        for (const std::shared_ptr<UdpSession>& session : udpSessions)
            if (!session->closing)
                sessions.push_back(session->figures.view(
                    protocolUdp, SocketAddress{session->clientAddress, session->clientPort}));
    }
    return sessions;
}

bool ForwardingOperation::disconnect(SocketAddress connector) {
    // Done when it returns: the session is unlisted, its end logged and its counts lowered, so
    // that whatever the connector sends next starts a session of its own.
    std::shared_ptr<TcpSession> tcp;
    {
        // The entry keeps the session alive while the lock is held; its last pump unlists it
        // under the same lock, so it cannot be finishing unseen meanwhile.
        std::lock_guard lock(tcpSessionsLock);
        for (const std::shared_ptr<TcpSession>& session : tcpSessions)
            if (session->connectorAddress() == connector && session->live()) {
                if (!session->end(SessionEnd::Disconnected))
                    return false;
                tcp = session;
                break;
            }
    }
    if (tcp) {
        tcp->awaitFinished();
        return true;
    }
    std::shared_ptr<UdpSession> udp;
    {
        std::lock_guard lock(udpSessionsLock);
        for (const std::shared_ptr<UdpSession>& session : udpSessions) {
            if (session->clientAddress != connector.address ||
                session->clientPort != connector.port)
                continue;
            // Its timer may have ended it first.
            if (!session->endLocked(SessionEnd::Disconnected))
                return false;
            udp = session;
            break;
        }
    }
    if (!udp)
        return false;
    udp->finished.wait(false);
    return true;
}

} // namespace zavrin
