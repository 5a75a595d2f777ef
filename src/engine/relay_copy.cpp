#include "engine/relay_copy.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <new>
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

ssize_t spliceRetrying(int in, int out, size_t length) {
    ssize_t n;
    do
        n = ::splice(in, nullptr, out, nullptr, length, SPLICE_F_MOVE);
    while (n < 0 && errno == EINTR);
    return n;
}

// splice refuses these for descriptors it cannot move between; anything else is the
// connection's own failure.
bool spliceUnsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

} // namespace

RelayChannel::RelayChannel(RelayMode mode) : m_pipeTried(mode == RelayMode::Copy) {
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

ssize_t RelayChannel::receiveBlock(const Socket& from) {
    m_pending = 0;
    if (!m_pipeTried)
        openPipe();
    ssize_t received = -1;
    if (m_pipeRead.valid()) {
        // The pipe is empty here: every block leaves it drained, or the session ends.
        received = spliceRetrying(from.fd(), m_pipeWrite.get(), relayBlockSize);
        if (received < 0 && spliceUnsupported(errno))
            closePipe();
    }
    if (!m_pipeRead.valid()) {
        // Not zero-filled: only the pages a receive writes become resident.
        if (!m_buffer)
            m_buffer.reset(new (std::nothrow) char[relayBlockSize]);
        if (!m_buffer) {
            errno = ENOMEM;
            return -1;
        }
        received = from.receive(m_buffer.get(), relayBlockSize);
    }
    if (received > 0)
        m_pending = static_cast<size_t>(received);
    return received;
}

bool RelayChannel::sendBlock(const Socket& to) {
    if (!m_pipeRead.valid()) {
        const bool sent = sendAll(to, m_buffer.get(), m_pending);
        m_pending = 0;
        return sent;
    }
    while (m_pending > 0) {
        const ssize_t sent = spliceRetrying(m_pipeRead.get(), to.fd(), m_pending);
        if (sent <= 0)
            return false; // the session ends; what is left in the pipe goes with the channel
        m_pending -= static_cast<size_t>(sent);
    }
    return true;
}

} // namespace zavrin
