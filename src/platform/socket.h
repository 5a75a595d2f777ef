#pragma once

#include "platform/socket_address.h"
#include "platform/sys_result.h"
#include "platform/unique_fd.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace zavrin {

// Whether calls on a socket wait (Yes) or fail with EAGAIN when they would have to (No).
enum class Blocking { Yes, No };

// Owns one socket descriptor; closes it when destroyed. Move-only.
//
// The calls are thin blocking wrappers so that another socket layer could stand in. Byte counts
// follow the system's convention: >= 0 transferred, -1 failed with errno set.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : m_fd(fd) {}

    static Socket tcp() { return tcp(Blocking::Yes); }
    static Socket tcp(Blocking blocking);
    static Socket udp();
    static Socket rawIcmp();

    bool valid() const { return m_fd.valid(); }
    int fd() const { return m_fd.get(); }
    int release() { return m_fd.release(); }
    void close() { m_fd.reset(); }

    SysResult bind(SocketAddress local);
    SysResult listen(int backlog);
    SysResult connect(SocketAddress remote);
    // A socket of its own for the accepted connection; invalid on failure.
    Socket accept(SocketAddress* peer, Blocking blocking = Blocking::Yes);
    SysResult localAddress(SocketAddress* out) const;
    // Wakes threads blocked in calls on this socket; the descriptor stays open.
    void shutdown(int how) const;
    // From now on calls that would block fail with EAGAIN instead.
    SysResult setNonBlocking() const;

    ssize_t receive(void* buffer, size_t length) const;
    ssize_t send(const void* buffer, size_t length) const;
    ssize_t receiveFrom(void* buffer, size_t length, SocketAddress* source) const;
    ssize_t sendTo(const void* buffer, size_t length, SocketAddress destination) const;

private:
    UniqueFd m_fd;
};

// Sends the whole buffer, retrying short writes; false when the connection failed.
bool sendAll(const Socket& socket, const void* buffer, size_t length);

// A socket that one thread blocks in while another may ask it to stop. interrupt() shuts the
// descriptor down, which wakes the blocked call, but never closes it: closing a descriptor that
// another thread is still using could hand its number to an unrelated socket. The owner closes
// it once nobody can be inside a call any more.
class InterruptibleSocket {
public:
    void reset(Socket socket);
    const Socket& socket() const { return m_socket; }
    // Blocks like Socket::accept; fails once interrupt() has shut the socket down.
    Socket accept(SocketAddress* peer, Blocking blocking = Blocking::Yes) {
        return m_socket.accept(peer, blocking);
    }
    bool valid() const { return m_socket.valid(); }
    // True for the first caller only.
    bool interrupt();
    bool interrupted() const { return m_interrupted.load(std::memory_order_acquire); }
    // May run on another thread than interrupt(), even at the same time; interrupt() does
    // nothing afterwards (until reset).
    void close();

private:
    Socket m_socket;
    std::atomic<bool> m_interrupted{false};
    // Set once interrupt() no longer touches the socket, or once close() has claimed it.
    std::atomic<bool> m_interruptDone{false};
};

} // namespace zavrin
