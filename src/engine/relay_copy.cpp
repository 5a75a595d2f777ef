#include "engine/relay_copy.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace zavrin {

namespace {

sigset_t sigpipeOnly() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

// Non-blocking on the pipe's side; the socket's own mode decides whether the socket side blocks.
ssize_t spliceRetrying(int in, int out, size_t length) {
    ssize_t n;
    do
        n = ::splice(in, nullptr, out, nullptr, length, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    while (n < 0 && errno == EINTR);
    return n;
}

// splice refuses these for descriptors it cannot move between; anything else is the
// connection's own failure.
bool spliceUnsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

bool wouldBlock(ssize_t result) {
    return result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Waits for any of `watch`; false when poll itself failed (out of memory).
bool pollRetrying(pollfd* watch, nfds_t count) {
    int n;
    do
        n = ::poll(watch, count, -1);
    while (n < 0 && errno == EINTR);
    return n > 0;
}

} // namespace

RelayChannel::RelayChannel(const Socket& from, const Socket& to, RelayMode mode)
    : m_from(from), m_to(to), m_pipeTried(mode == RelayMode::Copy) {
    sigset_t block = sigpipeOnly();
    pthread_sigmask(SIG_BLOCK, &block, &m_savedMask);
}

RelayChannel::~RelayChannel() {
    closePipe();
    sigset_t pipeSignal = sigpipeOnly();
    if (!sigismember(&m_savedMask, SIGPIPE)) {
        // Take a SIGPIPE that a failed splice left pending, so unblocking cannot deliver it.
        timespec noWait{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &noWait) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &m_savedMask, nullptr);
}

void RelayChannel::closePipe() {
    m_pipeRead.reset();
    m_pipeWrite.reset();
}

void RelayChannel::openPipe() {
    // Made at the first block, not before: an idle session holds no pipe descriptors. Without a
    // pipe (descriptor limit) the channel copies instead.
    m_pipeTried = true;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) == 0) {
        m_pipeRead.reset(ends[0]);
        m_pipeWrite.reset(ends[1]);
    }
}

// One attempt, in the socket's own mode.
ssize_t RelayChannel::takeBlock() {
    if (m_pipeRead.valid()) {
        // The pipe is empty here: every block leaves it drained, or the session ends.
        const ssize_t received = spliceRetrying(m_from.fd(), m_pipeWrite.get(), relayBlockSize);
        if (received >= 0 || !spliceUnsupported(errno))
            return received;
        closePipe();
    }
    // Not zero-filled: only the pages a receive writes become resident.
    if (!m_buffer)
        m_buffer.reset(new (std::nothrow) char[relayBlockSize]);
    if (!m_buffer) {
        errno = ENOMEM;
        return -1;
    }
    return m_from.receive(m_buffer.get(), relayBlockSize);
}

bool RelayChannel::waitForBytes() {
    pollfd watch[2] = {{m_from.fd(), POLLIN, 0}, {m_to.fd(), 0, 0}};
    if (!pollRetrying(watch, 2))
        return false;
    if (watch[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
        errno = ECONNRESET; // the other connection's error stays for the call that meets it
        return false;
    }
    return true; // bytes, end of stream or an error on `from`: the next attempt tells which
}

bool RelayChannel::waitForRoom() {
    pollfd watch[2] = {{m_to.fd(), POLLOUT, 0}, {m_fromHungUp ? -1 : m_from.fd(), 0, 0}};
    for (;;) {
        if (!pollRetrying(watch, 2))
            return false;
        if (watch[1].revents & (POLLERR | POLLNVAL)) {
            errno = ECONNRESET;
            return false;
        }
        if (watch[1].revents & POLLHUP) {
            // Done in both directions, in order: nothing more can come of it.
            m_fromHungUp = true;
            watch[1].fd = -1;
        }
        if (watch[0].revents)
            return true; // room, or `to` failed: the next attempt tells which
    }
}

ssize_t RelayChannel::receiveBlock() {
    m_pending = 0;
    if (!m_pipeTried)
        openPipe();
    // Tried before waiting while bytes flow, so that a block costs no poll. A short block
    // emptied the queue, so the next one most likely has to wait: waiting first saves the
    // attempt that would fail.
    if (m_lastBlockShort && !waitForBytes())
        return -1;
    ssize_t received;
    while (wouldBlock(received = takeBlock())) {
        if (!waitForBytes())
            return -1;
    }
    m_lastBlockShort = received > 0 && static_cast<size_t>(received) < relayBlockSize;
    if (received > 0)
        m_pending = static_cast<size_t>(received);
    return received;
}

bool RelayChannel::sendBlock() {
    const bool sent = m_pipeRead.valid() ? sendPipe() : sendBuffer();
    m_pending = 0;
    return sent;
}

bool RelayChannel::sendBuffer() {
    const char* next = m_buffer.get();
    while (m_pending > 0) {
        const ssize_t sent = m_to.send(next, m_pending);
        if (sent > 0) {
            next += sent;
            m_pending -= static_cast<size_t>(sent);
        } else if (!wouldBlock(sent) || !waitForRoom()) {
            return false;
        }
    }
    return true;
}

bool RelayChannel::sendPipe() {
    while (m_pending > 0) {
        const ssize_t sent = spliceRetrying(m_pipeRead.get(), m_to.fd(), m_pending);
        if (sent > 0)
            m_pending -= static_cast<size_t>(sent);
        else if (!wouldBlock(sent) || !waitForRoom())
            return false; // the session ends; what is left in the pipe goes with the channel
    }
    return true;
}

} // namespace zavrin
