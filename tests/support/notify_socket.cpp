#include "support/notify_socket.h"

#include "support/test_support.h"

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace zavrin::test {

NotifySocket::NotifySocket(std::string path) : m_path(std::move(path)) {
    m_socket = Socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
    m_bound = ::bind(m_socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::chmod(m_path.c_str(), 0777);
    setReceiveTimeout(m_socket, std::chrono::milliseconds(200));
}

bool NotifySocket::waitFor(const std::string& wanted, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (const std::string& seen : messages)
        if (seen.find(wanted) != std::string::npos)
            return true;
    while (std::chrono::steady_clock::now() < deadline) {
        char buffer[512];
        const ssize_t n = m_socket.receive(buffer, sizeof buffer);
        if (n <= 0)
            continue;
        messages.emplace_back(buffer, static_cast<size_t>(n));
        if (messages.back().find(wanted) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace zavrin::test
