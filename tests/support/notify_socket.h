#pragma once

#include "platform/socket.h"

#include <chrono>
#include <string>
#include <vector>

namespace zavrin::test {

// The notification socket systemd would hand a service: a datagram socket at a path that any
// user may send to.
class NotifySocket {
public:
    explicit NotifySocket(std::string path);
    bool bound() const { return m_bound; }
    const std::string& path() const { return m_path; }

    // Waits for a message holding `wanted`; every message seen is kept.
    bool waitFor(const std::string& wanted,
                 std::chrono::seconds timeout = std::chrono::seconds(60));

    std::vector<std::string> messages;

private:
    std::string m_path;
    Socket m_socket;
    bool m_bound = false;
};

} // namespace zavrin::test
