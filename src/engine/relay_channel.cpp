#include "engine/relay_channel.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace zavrin {

namespace {

// Blocks of at most this size, several in a row, make a conversation (requests and answers,
// keystrokes) rather than a stream: its messages are copied rather than spliced.
constexpr size_t messageBlock = 4096;
constexpr int conversationBlocks = 2;

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// Empty pipes between the bursts of the channels that use them. Kept only while some channel
// exists, so that a process without sessions holds none, and never more than a few: a pipe is
// two descriptors, and what the pool saves is a pipe2 and two closes per pump.
class PipePool {
public:
    void channelMade() { m_channels.fetch_add(1, std::memory_order_relaxed); }

    void channelGone() {
        if (m_channels.fetch_sub(1, std::memory_order_acq_rel) != 1)
            return;
        std::vector<Pipe> closing;
        {
            std::lock_guard lock(m_lock);
            // A channel made meanwhile will use them; it closes them when it is the last.
            if (m_channels.load(std::memory_order_acquire) == 0)
                closing.swap(m_pipes);
        }
    }

    // An empty pipe, from the pool or new; invalid ends when no pipe could be made.
    Pipe take() {
        {
            std::lock_guard lock(m_lock);
            if (!m_pipes.empty()) {
                Pipe pipe = std::move(m_pipes.back());
                m_pipes.pop_back();
                return pipe;
            }
        }
        Pipe pipe;
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            pipe.read.reset(ends[0]);
            pipe.write.reset(ends[1]);
        }
        return pipe;
    }

    // Takes back a pipe that is empty; one beyond the bound is closed.
    void give(Pipe pipe) {
        std::lock_guard lock(m_lock);
        if (m_pipes.size() < maxPooled)
            m_pipes.push_back(std::move(pipe));
    }

private:
    static constexpr size_t maxPooled = 64;
    std::atomic<int> m_channels{0};
    std::mutex m_lock;
    std::vector<Pipe> m_pipes;
};

// Never destroyed: channels on threads that outlive static destruction may still use it.
PipePool& pipePool() {
    static PipePool* pool = new PipePool;
    return *pool;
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

// Waits for any of `watch`, telling `limit` of every wait that lasted as long as it allows;
// false when poll itself failed (out of memory).
bool pollRetrying(pollfd* watch, nfds_t count, WaitWatch* limit, WaitFor what) {
    for (;;) {
        const int timeoutMs = limit ? limit->waitMs(what) : -1;
        int n;
        do
            n = ::poll(watch, count, timeoutMs);
        while (n < 0 && errno == EINTR);
        // Without a limit poll never times out.
        if (n != 0 || !limit)
            return n > 0;
        limit->lapsed();
    }
}

// Takes the SIGPIPE that a failed splice left pending on this thread, where it is blocked, so
// that it cannot reach a later body of the thread should one ever unblock it.
void takePendingSigpipe() {
    const int failure = errno;
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    timespec noWait{0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &noWait) == SIGPIPE) {
    }
    errno = failure;
}

} // namespace

RelayChannel::RelayChannel(const Socket& from, const Socket& to, RelayMode mode, WaitWatch* watch,
                           char* scratch)
    : m_from(from), m_to(to), m_watch(watch), m_scratch(scratch),
      m_copying(mode == RelayMode::Copy) {
    pipePool().channelMade();
}

RelayChannel::~RelayChannel() {
    // What is left in the pipe belongs to a session that has ended; the pipe goes with it.
    if (m_pending == 0 || m_viaBuffer)
        putPipeBack();
    m_pipeRead.reset();
    m_pipeWrite.reset();
    pipePool().channelGone();
}

bool RelayChannel::havePipe() {
    if (m_pipeRead.valid())
        return true;
    if (m_copying)
        return false;
    Pipe pipe = pipePool().take();
    if (!pipe.read.valid()) {
        // No descriptor for a pipe: this channel copies from now on.
        m_copying = true;
        return false;
    }
    m_pipeRead = std::move(pipe.read);
    m_pipeWrite = std::move(pipe.write);
    return true;
}

// Doubles the block after a full one. A socket's bytes enter a pipe a packet's fragment per
// slot, so the pipe is made to hold twice the block (within the system's pipe-max-size and the
// user's pipe pages; where it cannot grow, neither does the block).
void RelayChannel::growBlock() {
    if (m_blockSize >= maxRelayBlockSize || !m_pipeRead.valid())
        return;
    const size_t wanted = std::min(m_blockSize * 2, maxRelayBlockSize);
    if (m_pipeSize == 0) {
        const int size = ::fcntl(m_pipeWrite.get(), F_GETPIPE_SZ);
        m_pipeSize = size > 0 ? static_cast<size_t>(size) : 0;
    }
    if (wanted * 2 > m_pipeSize) {
        const int size = ::fcntl(m_pipeWrite.get(), F_SETPIPE_SZ, static_cast<int>(wanted * 2));
        if (size > 0)
            m_pipeSize = static_cast<size_t>(size);
    }
    m_blockSize = std::max(m_blockSize, std::min(wanted, m_pipeSize / 2));
}

void RelayChannel::putPipeBack() {
    if (m_pipeRead.valid())
        pipePool().give(Pipe{std::move(m_pipeRead), std::move(m_pipeWrite)});
    // The next pipe may be another one, of another size.
    m_pipeSize = 0;
}

// One attempt, in the socket's own mode.
ssize_t RelayChannel::takeBlock() {
    // A conversation's messages are copied: a small block costs a receive and a send either
    // way, and copying needs no pipe from the shared pool for each of them.
    if (m_messageBlocks >= conversationBlocks)
        m_streaming = false;
    // With a scratch buffer every block is copied until one comes full: only a stream takes a
    // pipe.
    m_viaBuffer = m_copying || (m_scratch ? !m_streaming : m_messageBlocks >= conversationBlocks);
    if (!m_viaBuffer && havePipe()) {
        // The pipe is empty here: every block leaves it drained, or the session ends.
        const ssize_t received = spliceRetrying(m_from.fd(), m_pipeWrite.get(), m_blockSize);
        if (received >= 0 || !spliceUnsupported(errno))
            return received;
        // Nothing went in: the pipe is still empty and serves another channel.
        putPipeBack();
        m_copying = true;
    }
    m_viaBuffer = true;
    m_sent = 0;
    if (m_scratch) {
        m_inScratch = true;
        return m_from.receive(m_scratch, relayBlockSize);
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
    // Empty now; an idle session holds no pipe.
    putPipeBack();
    // The receiver's own end of stream is looked for once too (the other direction's): the watch
    // is to know at once that a side has closed, even while this pump sleeps.
    pollfd watch[2] = {{m_from.fd(), POLLIN, 0},
                       {m_to.fd(), static_cast<short>(m_toClosed ? 0 : POLLRDHUP), 0}};
    for (;;) {
        if (!pollRetrying(watch, 2, m_watch, WaitFor::Bytes))
            return false;
        if (watch[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            errno = ECONNRESET; // the other connection's error stays for the call that meets it
            return false;
        }
        if ((watch[1].revents & POLLRDHUP) && !m_toClosed) {
            m_toClosed = true;
            watch[1].events = 0;
            if (m_watch)
                m_watch->receiverClosed();
        }
        if (watch[0].revents)
            return true; // bytes, end of stream or an error on `from`: the next attempt tells which
    }
}

bool RelayChannel::waitForRoom() {
    // The sender's end of stream is looked for too: it may arrive behind the bytes still to be
    // relayed, and a session with a closed side may not wait for ever.
    pollfd watch[2] = {
        {m_to.fd(), POLLOUT, 0},
        {m_fromHungUp ? -1 : m_from.fd(), static_cast<short>(m_fromClosed ? 0 : POLLRDHUP), 0}};
    for (;;) {
        if (!pollRetrying(watch, 2, m_watch, WaitFor::Room))
            return false;
        if (watch[1].revents & (POLLERR | POLLNVAL)) {
            errno = ECONNRESET;
            return false;
        }
        if ((watch[1].revents & POLLRDHUP) && !m_fromClosed) {
            m_fromClosed = true;
            watch[1].events = 0;
            if (m_watch)
                m_watch->senderClosed();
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
    if (m_pending > 0) {
        // A failed send left bytes behind; they must not go out ahead of the next block.
        if (!m_viaBuffer) {
            m_pipeRead.reset();
            m_pipeWrite.reset();
        }
        m_pending = 0;
    }
    // Tried before waiting while bytes flow, so that a block costs no poll. A short block
    // emptied the queue, so the next one most likely has to wait: waiting first saves the
    // attempt that would fail.
    if (m_lastBlockShort && !waitForBytes())
        return -1;
    ssize_t received;
    while (wouldBlock(received = tryReceive())) {
        if (!waitForBytes())
            return -1;
    }
    return received;
}

ssize_t RelayChannel::tryReceive() {
    const ssize_t received = takeBlock();
    if (wouldBlock(received))
        return received;
    const size_t asked = m_viaBuffer ? relayBlockSize : m_blockSize;
    m_lastBlockShort = received > 0 && static_cast<size_t>(received) < asked;
    if (received > 0 && !m_lastBlockShort && m_viaBuffer)
        m_streaming = true;
    if (received > 0 && !m_lastBlockShort)
        growBlock();
    else
        m_blockSize = relayBlockSize;
    const bool message = received > 0 && static_cast<size_t>(received) <= messageBlock;
    m_messageBlocks = message ? m_messageBlocks + 1 : 0;
    if (received > 0)
        m_pending = static_cast<size_t>(received);
    else
        putPipeBack(); // nothing went in; this direction is done
    return received;
}

void RelayChannel::idle() {
    putPipeBack();
}

bool RelayChannel::drainedFrom() const {
    // A receive into the buffer returns short only when it has emptied the queue; a splice
    // also stops where the pipe is full, so only its would-block tells.
    return m_viaBuffer && m_lastBlockShort;
}

bool RelayChannel::sendBlock() {
    for (;;) {
        switch (trySend()) {
        case SendResult::Done:
            return true;
        case SendResult::Failed:
            return false;
        case SendResult::Blocked:
            if (!waitForRoom())
                return false;
            break;
        }
    }
}

RelayChannel::SendResult RelayChannel::trySend() {
    // What a failed send leaves unsent stays counted in m_pending.
    return m_viaBuffer ? sendBuffer() : sendPipe();
}

RelayChannel::SendResult RelayChannel::sendBuffer() {
    while (m_pending > 0) {
        const char* bytes = m_inScratch ? m_scratch : m_buffer.get();
        const ssize_t sent = m_to.send(bytes + m_sent, m_pending);
        if (sent > 0) {
            m_sent += static_cast<size_t>(sent);
            m_pending -= static_cast<size_t>(sent);
        } else if (wouldBlock(sent)) {
            return keepLeftOver() ? SendResult::Blocked : SendResult::Failed;
        } else {
            return SendResult::Failed;
        }
    }
    m_sent = 0;
    if (m_scratch) {
        // Made only while bytes wait: an idle channel holds no buffer.
        m_buffer.reset();
        m_inScratch = false;
    }
    return SendResult::Done;
}

// The scratch buffer serves the next channel: what `to` did not take moves into a buffer of
// this channel's own.
bool RelayChannel::keepLeftOver() {
    if (!m_inScratch)
        return true;
    m_buffer.reset(new (std::nothrow) char[m_pending]);
    if (!m_buffer) {
        errno = ENOMEM;
        return false;
    }
    std::memcpy(m_buffer.get(), m_scratch + m_sent, m_pending);
    m_sent = 0;
    m_inScratch = false;
    return true;
}

RelayChannel::SendResult RelayChannel::sendPipe() {
    while (m_pending > 0) {
        const ssize_t sent = spliceRetrying(m_pipeRead.get(), m_to.fd(), m_pending);
        if (sent > 0) {
            m_pending -= static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EPIPE)
            takePendingSigpipe();
        if (wouldBlock(sent))
            return SendResult::Blocked;
        return SendResult::Failed; // the session ends; what is left in the pipe goes with it
    }
    return SendResult::Done;
}

} // namespace zavrin
