#pragma once

#include <string>

namespace zavrin {

// Status reports to systemd: the sd_notify datagram protocol over the socket named by
// NOTIFY_SOCKET (a path, or "@name" for the abstract namespace).
class ServiceNotifier {
public:
    // The socket of this process's environment; none when NOTIFY_SOCKET is not set.
    static ServiceNotifier fromEnvironment();
    explicit ServiceNotifier(std::string socketName) : m_socket(std::move(socketName)) {}

    // Sends the newline-separated assignments ("READY=1\nSTATUS=Running") in one datagram.
    // Without a socket there is no one to tell and nothing fails. Returns 0 or errno.
    int notify(const std::string& state) const;

private:
    std::string m_socket;
};

// systemd sets NOTIFY_SOCKET (Type=notify) or INVOCATION_ID for every process it starts.
bool startedByServiceManager();

} // namespace zavrin
