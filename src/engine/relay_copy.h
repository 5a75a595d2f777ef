#pragma once

#include "platform/socket.h"
#include "platform/unique_fd.h"

#include <csignal>
#include <cstddef>
#include <memory>
#include <sys/types.h>

namespace zavrin {

// Largest block one relay step moves; byte totals are raised once per block.
inline constexpr size_t relayBlockSize = 65536;

// Moves a relay pump's bytes from one socket to another. On Linux the bytes travel through a
// pipe with splice and never enter user space; where that is not possible (no pipe, a socket
// that cannot splice) the channel falls back to receive and send through a 64 KiB buffer of its
// own, made only then.
//
// A channel belongs to the thread that made it: it blocks SIGPIPE on that thread for its
// lifetime, because a splice into a connection the peer has closed raises SIGPIPE (splice has no
// MSG_NOSIGNAL). The destructor consumes any such signal and restores the thread's mask.
enum class RelayMode {
    Splice, // zero-copy where possible
    Copy,   // always through the buffer
};

class RelayChannel {
public:
    explicit RelayChannel(RelayMode mode = RelayMode::Splice);
    ~RelayChannel();
    RelayChannel(const RelayChannel&) = delete;
    RelayChannel& operator=(const RelayChannel&) = delete;

    // Blocks until bytes arrive on `from` and takes at most relayBlockSize of them: the count as
    // a receive returns it (0 orderly close, -1 failure). The caller counts them, then sends.
    ssize_t receiveBlock(const Socket& from);
    // Sends everything the last receiveBlock took to `to`; false when the connection failed.
    bool sendBlock(const Socket& to);

    // False once the channel copies through its buffer instead of splicing.
    bool splicing() const { return m_pipeRead.valid(); }

private:
    void openPipe();
    void closePipe();

    UniqueFd m_pipeRead;
    UniqueFd m_pipeWrite;
    bool m_pipeTried = false;
    std::unique_ptr<char[]> m_buffer;
    size_t m_pending = 0;
    sigset_t m_savedMask;
};

} // namespace zavrin
