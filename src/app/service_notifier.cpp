#include "app/service_notifier.h"

#include "platform/unique_fd.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zavrin {

namespace {

bool hasEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0];
}

} // namespace

ServiceNotifier ServiceNotifier::fromEnvironment() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    return ServiceNotifier(socket ? socket : "");
}

bool startedByServiceManager() {
    return hasEnvironment("NOTIFY_SOCKET") || hasEnvironment("INVOCATION_ID");
}

int ServiceNotifier::notify(const std::string& state) const {
    if (m_socket.empty())
        return 0;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if ((m_socket[0] != '/' && m_socket[0] != '@') || m_socket.size() >= sizeof address.sun_path)
        return EINVAL;
    std::memcpy(address.sun_path, m_socket.data(), m_socket.size());
    if (address.sun_path[0] == '@')
        address.sun_path[0] = '\0';
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + m_socket.size());

    const UniqueFd endpoint(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!endpoint.valid())
        return errno;
    const ssize_t sent = ::sendto(endpoint.get(), state.data(), state.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), length);
    return sent < 0 ? errno : 0;
}

} // namespace zavrin
