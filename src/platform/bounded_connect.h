#pragma once

#include "platform/socket.h"
#include "platform/socket_address.h"
#include "platform/sys_result.h"

namespace zavrin {

// A TCP connect that gives up after a time of its own choosing instead of the system's (about
// two minutes of SYN retries here), and that another thread can end at once.

// The outcome of a handshake that a non-blocking Socket::connect left running (EINPROGRESS),
// once the socket reports writable or an error: SO_ERROR, and whether a peer is there.
SysResult finishConnect(const Socket& socket, SocketAddress remote);

// Connects a non-blocking socket within `timeoutMs`: ETIMEDOUT when no answer came by then.
// Another thread may end the wait at once by shutting the socket down (Socket::shutdown), which
// aborts the handshake; the result is then a failure (ECONNRESET as a rule).
SysResult connectWithin(Socket& socket, SocketAddress remote, int timeoutMs);

} // namespace zavrin
