#pragma once

namespace zavrin {

// How long a TCP session may go without news of its peers. The defaults are the product's;
// tests shorten them.
struct TcpTimeouts {
    // A session one of whose directions has ended (its sender's end of stream has come) or is
    // stuck (bytes wait toward a peer that takes none) ends after this long without a byte
    // moving either way: a half-closed or stalled session would otherwise hold its slot, threads
    // and sockets for ever. 0 or less: never. A session open in both directions with nothing
    // waiting may stay idle without limit.
    int quietMs = 60000;
    // Keep-alive on both sockets of every session: after this long without traffic a probe,
    // then one every interval; after that many unanswered the connection counts as broken and
    // the session ends as on a reset. A peer that vanished is noticed within about three
    // minutes.
    int keepAliveIdleS = 120;
    int keepAliveIntervalS = 10;
    int keepAliveProbes = 6;
};

} // namespace zavrin
