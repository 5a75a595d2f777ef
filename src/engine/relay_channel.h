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
// message splices again. While only a few conversations run in the whole process, one keeps
// looking for its next message for a short while before it sleeps, as long as fewer pumps spin
// than relayCpuAllowance permits: the answer usually comes within that time, and a thread that
// has not slept needs no wake-up. Many conversations at once keep the CPUs busy anyway; there a
// spin would only take a CPU from the peers.
//
// A splice into a connection the peer has closed raises SIGPIPE (splice has no MSG_NOSIGNAL):
// the calling thread must have SIGPIPE blocked, as every thread of startThread has. The channel
// takes the signal that such a failure leaves pending.
// What the relay may spend of the CPUs: `cpus` the process may run on (its affinity mask and
// cgroup quota, as usableCpuCount reads them), `spinningPumps` that may spin at once (a quarter
// of them, none below four: a spinning pump holds a CPU that the peers and the other pumps
// need).
struct RelayCpuAllowance {
    int cpus = 0;
    int spinningPumps = 0;
};

RelayCpuAllowance relayCpuAllowance();

// Reads the calling thread's CPUs again; an operation's start does, so that the allowance
// follows the mask and quota the engine runs under now.
void refreshRelayCpuAllowance();

class RelayChannel {
public:
    // The sockets stay the caller's and must outlive the channel, as must `watch`, which bounds
    // the waits when given.
    RelayChannel(const Socket& from, const Socket& to, RelayMode mode = RelayMode::Splice,
                 WaitWatch* watch = nullptr);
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

private:
    bool havePipe();
    void growBlock();
    void noteConversation(bool conversing);
    void putPipeBack();
    ssize_t takeBlock();
    bool waitForBytes();
    bool waitForRoom();
    bool sendBuffer();
    bool sendPipe();

    const Socket& m_from;
    const Socket& m_to;
    WaitWatch* m_watch;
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
    // Counted among the process's conversations.
    bool m_conversing = false;
    // The next splice's length, and what the pipe held can take (0: not read yet).
    size_t m_blockSize = relayBlockSize;
    size_t m_pipeSize = 0;
    std::unique_ptr<char[]> m_buffer;
    size_t m_pending = 0;
};

} // namespace zavrin
