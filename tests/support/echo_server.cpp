#include "support/echo_server.h"

#include "support/test_support.h"

#include <sys/socket.h>

namespace zavrin::test {

using namespace std::chrono_literals;

EchoServer::EchoServer() : m_listener(listenTcp(&m_port)) {
    m_thread = std::thread([this] {
        for (;;) {
            SocketAddress peer;
            Socket connection = m_listener.accept(&peer);
            if (!connection.valid() || m_stopping.load())
                return;
            char buffer[4096];
            setReceiveTimeout(connection, 10s);
            for (ssize_t n; (n = connection.receive(buffer, sizeof buffer)) > 0;)
                (void)sendAll(connection, buffer, static_cast<size_t>(n));
        }
    });
}

EchoServer::~EchoServer() {
    m_stopping = true;
    // Wakes the accept; the descriptor is closed with the member, after the thread has ended.
    m_listener.shutdown(SHUT_RDWR);
    m_thread.join();
}

bool echoesThrough(uint16_t port, const std::string& ping) {
    Socket client = connectTcp(port);
    if (!client.valid())
        return false;
    setReceiveTimeout(client, 5s);
    return sendAll(client, ping.data(), ping.size()) && receiveExactly(client, ping.size()) == ping;
}

} // namespace zavrin::test
