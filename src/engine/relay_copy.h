#pragma once

#include "engine/relay_mode.h"
#include "engine/wait_watch.h"
#include "platform/socket.h"
#include "platform/unique_fd.h"

#include <cstddef>
#include <memory>
#include <sys/types.h>

namespace zavrin {

// Largest block one relay step moves; byte totals are raised once per block. Smaller blocks
// pass bytes on sooner: on loopback one stream moved about 60 % more in 16 or 20 KiB blocks than
// in 64 KiB ones, 8, 24 and 32 KiB were well below them, and 20 KiB carried 8 streams best.
inline constexpr size_t relayBlockSize = 20480;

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
// `from` failing does: `from` may hang up in order (its peer's end of stream has arrived and the
// other direction is done) while this block still has to go out. With blocking sockets the
// calls block as they are, watching nothing else.
//
// A pump that has moved a few message-sized blocks in a row keeps looking for the next one for
// a short while before it sleeps (a few pumps at once, on machines of four cores or more): a
// conversation's answer usually comes within that time, and a thread that has not slept needs no
// wake-up.
//
// A splice into a connection the peer has closed raises SIGPIPE (splice has no MSG_NOSIGNAL):
// the calling thread must have SIGPIPE blocked, as every thread of startThread has. The channel
// takes the signal that such a failure leaves pending.
class RelayChannel {
public:
    // The sockets stay the caller's and must outlive the channel, as must `watch`, which bounds
    // the waits when given.
    RelayChannel(const Socket& from, const Socket& to, RelayMode mode = RelayMode::Splice,
                 WaitWatch* watch = nullptr);
    ~RelayChannel();
    RelayChannel(const RelayChannel&) = delete;
    RelayChannel& operator=(const RelayChannel&) = delete;

    // Waits until bytes arrive on `from` and takes at most relayBlockSize of them: the count as
    // a receive returns it (0 end of stream, -1 failure of either socket). The caller counts
    // them, then sends.
    ssize_t receiveBlock();
    // Sends everything the last receiveBlock took to `to`; false when either connection failed.
    bool sendBlock();

    // False once the channel copies through its buffer instead of splicing.
    bool splicing() const { return !m_copying; }

private:
    bool havePipe();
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
    // `from` has hung up in order; a send no longer watches it.
    bool m_fromHungUp = false;
    bool m_lastBlockShort = false;
    // Consecutive blocks the size of a message.
    int m_messageBlocks = 0;
    std::unique_ptr<char[]> m_buffer;
    size_t m_pending = 0;
};

} // namespace zavrin
