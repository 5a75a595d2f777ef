#pragma once

#include "engine/relay_mode.h"
#include "engine/wait_watch.h"
#include "platform/socket.h"
#include "platform/unique_fd.h"

#include <cstddef>
#include <memory>
#include <sys/types.h>

namespace zavrin {

// The block a relay step starts with; byte totals are raised once per block. Small blocks pass
// bytes on sooner. While blocks come full, a splicing channel doubles its block up to
// maxRelayBlockSize, the most one receive takes, with a pipe that holds twice that: the data
// waiting is more than a block, and fewer, longer splices move it with fewer calls and
// wake-ups. A short block starts again small.
inline constexpr size_t relayBlockSize = 20480;
inline constexpr size_t maxRelayBlockSize = 65536;

// Moves a relay pump's bytes from one socket to another. On Linux the bytes travel through a
// pipe with splice and never enter user space; where that is not possible (no pipe, a socket
// that cannot splice) the channel falls back to receive and send through a buffer of its own,
// made only then.
//
// A channel holds a pipe only while bytes flow: it takes an empty one from a process-wide pool
// when bytes are there to move and gives it back, empty, before it waits for more. So an idle
// session holds no pipe, and a busy process opens pipes only as often as more of its pumps move
// bytes at once than ever before. The pool closes its pipes when the last channel goes.
//
// With non-blocking sockets every call is tried first and waited for only when it would block;
// the wait also watches the other socket, so that a pump stuck behind a peer that neither reads
// nor sends still notices the other peer failing. While receiving, `to` failing or hanging up
// ends the wait: nothing but a failure or the session's end hangs it up. While sending, only
// `from` failing does (its end of stream arriving is told to the watch): `from` may hang up in
// order (its peer's end of stream has arrived and the other direction is done) while this block
// still has to go out. With blocking sockets the calls block as they are, watching nothing else.
//
// A channel that has moved a few message-sized blocks in a row is in a conversation: it copies
// its messages through its buffer (made then), which costs a receive and a send as splicing does
// but takes no pipe from the shared pool for every message; the first block larger than a
// message splices again.
//
// An event loop drives a channel with tryReceive() and trySend(), which never wait; a caller on a
// thread of its own may use receiveBlock() and sendBlock(), which wait in poll between tries.
//
// A splice into a connection the peer has closed raises SIGPIPE (splice has no MSG_NOSIGNAL):
// the calling thread must have SIGPIPE blocked, as every thread of startThread has. The channel
// takes the signal that such a failure leaves pending.
class RelayChannel {
public:
    // The sockets stay the caller's and must outlive the channel, as must `watch`, which bounds
    // the waits when given. `scratch`, when given, is relayBlockSize bytes that every channel of
    // the calling thread shares (an event loop's): blocks are copied through it, and only bytes
    // that `to` cannot take at once move into a buffer of the channel's own, made then and
    // freed once they have gone; such a channel copies until a block comes full (a stream) and
    // splices from then on, until messages come again. The caller must then call trySend()
    // right after every receive that took bytes, before another channel receives.
    RelayChannel(const Socket& from, const Socket& to, RelayMode mode = RelayMode::Splice,
                 WaitWatch* watch = nullptr, char* scratch = nullptr);
    ~RelayChannel();
    RelayChannel(const RelayChannel&) = delete;
    RelayChannel& operator=(const RelayChannel&) = delete;

    // Waits until bytes arrive on `from` and takes at most maxRelayBlockSize of them: the count as
    // a receive returns it (0 end of stream, -1 failure of either socket). The caller counts
    // them, then sends.
    ssize_t receiveBlock();
    // Sends everything the last receiveBlock took to `to`; false when either connection failed.
    bool sendBlock();

    // False once the channel copies through its buffer instead of splicing.
    bool splicing() const { return !m_copying; }

    // One receive that never waits: what receiveBlock() returns, or -1 with EAGAIN when nothing
    // waits on `from`. After bytes, trySend() must have sent them before the next receive.
    ssize_t tryReceive();
    enum class SendResult {
        Done,    // everything the last receive took has gone out
        Blocked, // `to` takes no more now; what is left stays for the next trySend()
        Failed,  // the connection failed (errno)
    };
    SendResult trySend();
    // Bytes taken by the last receive and not sent yet.
    size_t pending() const { return m_pending; }
    // Nothing waits on `from` now: the pipe goes back, so that an idle channel holds none.
    void idle();
    // Whether the last receive surely emptied `from`'s queue, so that the next one would only
    // say EAGAIN: a copy shorter than asked. A splice may stop short where the pipe is full.
    bool drainedFrom() const;

private:
    bool havePipe();
    void growBlock();
    void putPipeBack();
    ssize_t takeBlock();
    bool waitForBytes();
    bool waitForRoom();
    SendResult sendBuffer();
    SendResult sendPipe();
    bool keepLeftOver();

    const Socket& m_from;
    const Socket& m_to;
    WaitWatch* m_watch;
    char* m_scratch;
    // The last block waits in the scratch buffer, not in m_buffer.
    bool m_inScratch = false;
    // A block came full through the buffer: splice until messages come again.
    bool m_streaming = false;
    UniqueFd m_pipeRead;
    UniqueFd m_pipeWrite;
    bool m_copying = false;
    // The last block went into the buffer rather than the pipe.
    bool m_viaBuffer = false;
    // `from` has hung up in order; a send no longer watches it.
    bool m_fromHungUp = false;
    // `from`'s end of stream has arrived (behind bytes not yet received, perhaps).
    bool m_fromClosed = false;
    // `to`'s own end of stream has arrived (the other direction's sender has closed).
    bool m_toClosed = false;
    bool m_lastBlockShort = false;
    // Consecutive blocks the size of a message.
    int m_messageBlocks = 0;
    // The next splice's length, and what the pipe held can take (0: not read yet).
    size_t m_blockSize = relayBlockSize;
    size_t m_pipeSize = 0;
    std::unique_ptr<char[]> m_buffer;
    size_t m_pending = 0;
    // What of the buffer's block has gone out already.
    size_t m_sent = 0;
};

} // namespace zavrin
