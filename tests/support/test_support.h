#pragma once

#include "platform/socket.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace zavrin::test {

// Open descriptors of this process, for "nothing left open" checks.
int openDescriptorCount();

// Polls `condition` every 5 ms until it holds or `timeout` has passed; true when it held.
bool waitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = std::chrono::seconds(10));

// 127.0.0.1 in network byte order.
uint32_t loopback();

// A TCP listener on 127.0.0.1 with an OS-chosen port.
Socket listenTcp(uint16_t* port, int backlog = 64);
// A UDP socket bound to 127.0.0.1 with an OS-chosen port.
Socket bindUdp(uint16_t* port);
// A free port on 127.0.0.1 at the moment of the call (for "nothing listens here"), outside the
// range the system hands out for port 0, so that no other socket takes it meanwhile.
uint16_t unusedTcpPort();
uint16_t unusedUdpPort();

// A connected TCP client to 127.0.0.1:port; invalid when the connect failed.
Socket connectTcp(uint16_t port);

// Sets a receive timeout so that a test never blocks forever.
void setReceiveTimeout(const Socket& socket, std::chrono::milliseconds timeout);

// Reads until `length` bytes or end of stream or timeout; returns what arrived.
std::string receiveExactly(const Socket& socket, size_t length);

// True when the peer closed the connection (receive returned 0 or an error) within the timeout.
bool peerClosed(const Socket& socket, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A fresh folder under $TMPDIR removed with everything in it when destroyed.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);

} // namespace zavrin::test
