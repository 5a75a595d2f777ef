#pragma once

namespace zavrin {

class Socket;
struct TcpTimeouts;

// Interactive traffic (shells, games) must not wait for Nagle's coalescing; bulk traffic loses
// nothing because the pumps send whole blocks.
void disableNagle(const Socket& socket);

// A peer that vanished without a word (powered off, its cable pulled) would leave the pump
// toward it waiting for ever; unanswered probes break the connection, and the session ends as
// on a reset. Best effort: a socket that refuses keeps relaying without.
void enableKeepAlive(const Socket& socket, const TcpTimeouts& timeouts);

} // namespace zavrin
