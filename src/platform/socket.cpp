#include "platform/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace zavrin {

namespace {

sockaddr_in toSockaddr(SocketAddress address) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = htons(address.port);
    out.sin_addr.s_addr = address.address;
    return out;
}

SocketAddress fromSockaddr(const sockaddr_in& in) {
    return SocketAddress{in.sin_addr.s_addr, ntohs(in.sin_port)};
}

std::string describe(SocketAddress address) {
    return dottedQuad(address.address) + ":" + std::to_string(address.port);
}

} // namespace

std::string dottedQuad(uint32_t networkOrderAddress) {
    const auto* b = reinterpret_cast<const unsigned char*>(&networkOrderAddress);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

uint32_t ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return htonl((uint32_t{a} << 24) | (uint32_t{b} << 16) | (uint32_t{c} << 8) | d);
}

Socket Socket::tcp(Blocking blocking) {
    const int nonBlocking = blocking == Blocking::No ? SOCK_NONBLOCK : 0;
    return Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | nonBlocking, IPPROTO_TCP));
}
Socket Socket::udp() {
    return Socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
}
Socket Socket::rawIcmp() {
    return Socket(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
}

SysResult Socket::bind(SocketAddress local) {
    sockaddr_in address = toSockaddr(local);
    if (::bind(m_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return SysResult::failure("bind", describe(local), errno);
    return SysResult::success();
}

SysResult Socket::listen(int backlog) {
    if (::listen(m_fd.get(), backlog) != 0)
        return SysResult::failure("listen", {}, errno);
    return SysResult::success();
}

SysResult Socket::connect(SocketAddress remote) {
    sockaddr_in address = toSockaddr(remote);
    int rc;
    do
        rc = ::connect(m_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return SysResult::failure("connect", describe(remote), errno);
    return SysResult::success();
}

Socket Socket::accept(SocketAddress* peer, Blocking blocking) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const int flags = SOCK_CLOEXEC | (blocking == Blocking::No ? SOCK_NONBLOCK : 0);
    int fd;
    do
        fd = ::accept4(m_fd.get(), reinterpret_cast<sockaddr*>(&address), &length, flags);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0 && peer)
        *peer = fromSockaddr(address);
    return Socket(fd);
}

SysResult Socket::localAddress(SocketAddress* out) const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(m_fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return SysResult::failure("getsockname", {}, errno);
    *out = fromSockaddr(address);
    return SysResult::success();
}

void Socket::shutdown(int how) const {
    if (m_fd.valid())
        ::shutdown(m_fd.get(), how);
}

SysResult Socket::setNonBlocking() const {
    int one = 1;
    if (::ioctl(m_fd.get(), FIONBIO, &one) != 0)
        return SysResult::failure("ioctl FIONBIO", {}, errno);
    return SysResult::success();
}

ssize_t Socket::receive(void* buffer, size_t length) const {
    ssize_t n;
    do
        n = ::recv(m_fd.get(), buffer, length, 0);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t Socket::send(const void* buffer, size_t length) const {
    ssize_t n;
    do
        n = ::send(m_fd.get(), buffer, length, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t Socket::receiveFrom(void* buffer, size_t length, SocketAddress* source) const {
    sockaddr_in address{};
    socklen_t addressLength = sizeof address;
    ssize_t n;
    do
        n = ::recvfrom(m_fd.get(), buffer, length, 0, reinterpret_cast<sockaddr*>(&address),
                       &addressLength);
    while (n < 0 && errno == EINTR);
    if (n >= 0 && source)
        *source = fromSockaddr(address);
    return n;
}

ssize_t Socket::sendTo(const void* buffer, size_t length, SocketAddress destination) const {
    sockaddr_in address = toSockaddr(destination);
    ssize_t n;
    do
        n = ::sendto(m_fd.get(), buffer, length, MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&address), sizeof address);
    while (n < 0 && errno == EINTR);
    return n;
}

bool sendAll(const Socket& socket, const void* buffer, size_t length) {
    const auto* bytes = static_cast<const char*>(buffer);
    while (length > 0) {
        ssize_t n = socket.send(bytes, length);
        if (n <= 0)
            return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

void InterruptibleSocket::reset(Socket socket) {
    m_socket = std::move(socket);
    m_interruptDone.store(false, std::memory_order_relaxed);
    m_interrupted.store(false, std::memory_order_release);
}

bool InterruptibleSocket::interrupt() {
    if (m_interrupted.exchange(true, std::memory_order_acq_rel))
        return false;
    m_socket.shutdown(SHUT_RDWR);
    m_interruptDone.store(true, std::memory_order_release);
    return true;
}

void InterruptibleSocket::close() {
    // Claims the interrupt, so that no interrupt() begins on a descriptor being closed. One that
    // has begun may still be inside shutdown() although the call it woke has already returned:
    // wait for it to leave, which takes no longer than that call.
    if (m_interrupted.exchange(true, std::memory_order_acq_rel)) {
        while (!m_interruptDone.load(std::memory_order_acquire))
            std::this_thread::yield();
    } else {
        m_interruptDone.store(true, std::memory_order_release);
    }
    m_socket.close();
}

} // namespace zavrin
