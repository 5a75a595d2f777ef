#pragma once

#include "platform/socket.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace zavrin::test {

// Echoes every TCP connection on 127.0.0.1, one after another, until destroyed.
class EchoServer {
public:
    EchoServer();
    ~EchoServer();
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;
    uint16_t port() const { return m_port; }

private:
    uint16_t m_port = 0;
    Socket m_listener;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

// True when `ping` sent to 127.0.0.1:port comes back whole within a few seconds.
bool echoesThrough(uint16_t port, const std::string& ping);

} // namespace zavrin::test
