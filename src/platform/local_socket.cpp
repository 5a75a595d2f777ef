#include "platform/local_socket.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>

namespace zavrin {

namespace {

bool localAddress(const std::string& path, sockaddr_un* address) {
    if (path.empty() || path.size() > maxLocalSocketPath() || path.find('\0') != std::string::npos)
        return false;
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, path.data(), path.size());
    return true;
}

int millisecondsUntil(Deadline deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Deadline::clock::now());
    if (left.count() <= 0)
        return 0;
    return left.count() > 60'000 ? 60'000 : static_cast<int>(left.count());
}

// Waits until the descriptor is ready for `events`; false with errno set on timeout or failure.
bool waitFor(const UniqueFd& connection, short events, Deadline deadline) {
    for (;;) {
        pollfd entry{connection.get(), events, 0};
        const int ready = ::poll(&entry, 1, millisecondsUntil(deadline));
        if (ready > 0)
            return true;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            if (Deadline::clock::now() < deadline)
                continue;
            errno = ETIMEDOUT;
        }
        return false;
    }
}

} // namespace

size_t maxLocalSocketPath() {
    return sizeof(sockaddr_un::sun_path) - 1;
}

Result<UniqueFd> connectLocalStream(const std::string& path, Deadline deadline) {
    sockaddr_un address{};
    if (!localAddress(path, &address))
        return Error::system("connect", path, ENAMETOOLONG);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return Error::system("socket", path, errno);
    for (;;) {
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            break;
        const int error = errno;
        if (error == EINTR)
            continue;
        // A Unix listener with a full queue refuses a non-blocking connect with EAGAIN.
        if (error != EAGAIN)
            return Error::system("connect", path, error);
        if (Deadline::clock::now() >= deadline)
            return Error::system("connect", path, ETIMEDOUT);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fd;
}

Result<UniqueFd> listenLocalStream(const std::string& path, int backlog) {
    sockaddr_un address{};
    if (!localAddress(path, &address))
        return Error::system("bind", path, ENAMETOOLONG);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return Error::system("socket", path, errno);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return Error::system("bind", path, errno);
    // The folder keeps others out; the socket itself is the owner's alone as well.
    if (::chmod(path.c_str(), 0600) != 0)
        return Error::system("chmod", path, errno);
    if (::listen(fd.get(), backlog) != 0)
        return Error::system("listen", path, errno);
    return fd;
}

Result<UniqueFd> acceptLocalStream(const UniqueFd& listener) {
    for (;;) {
        UniqueFd accepted(
            ::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (accepted.valid())
            return accepted;
        const int error = errno;
        // A connection its peer gave up on while it waited is skipped.
        if (error == EINTR || error == ECONNABORTED)
            continue;
        return Error::system("accept", "control socket", error == EWOULDBLOCK ? EAGAIN : error);
    }
}

Result<PeerCredentials> peerCredentials(const UniqueFd& connection) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return Error::system("getsockopt SO_PEERCRED", "control connection", errno);
    if (length != sizeof credentials)
        return Error::system("getsockopt SO_PEERCRED", "control connection", EINVAL);
    return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

SysResult sendAllBefore(const UniqueFd& connection, std::string_view bytes, Deadline deadline) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(connection.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(connection, POLLOUT, deadline))
                return SysResult::failure("send", "control connection", errno);
            continue;
        }
        return SysResult::failure("send", "control connection", sent < 0 ? errno : EPIPE);
    }
    return SysResult::success();
}

Result<size_t> sendAvailable(const UniqueFd& connection, std::string_view bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t got = ::send(connection.get(), bytes.data() + sent, bytes.size() - sent,
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
        if (got > 0) {
            sent += static_cast<size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        return Error::system("send", "control connection", got < 0 ? errno : EPIPE);
    }
    return sent;
}

LineReader::Result LineReader::next(const UniqueFd& connection, Deadline deadline,
                                    std::string* line) {
    for (;;) {
        const size_t end = m_pending.find('\n', m_searched);
        if (end != std::string::npos) {
            if (end > m_maxLineBytes)
                return Result::TooLong;
            line->assign(m_pending, 0, end);
            m_pending.erase(0, end + 1);
            m_searched = 0;
            return Result::Line;
        }
        m_searched = m_pending.size();
        if (m_pending.size() > m_maxLineBytes)
            return Result::TooLong;

        char buffer[16384];
        const ssize_t got = ::recv(connection.get(), buffer, sizeof buffer, 0);
        if (got > 0) {
            m_pending.append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got == 0)
            return Result::Closed;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return Result::Failed;
        if (!waitFor(connection, POLLIN, deadline))
            return errno == ETIMEDOUT ? Result::TimedOut : Result::Failed;
    }
}

} // namespace zavrin
