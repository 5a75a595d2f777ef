#pragma once

namespace zavrin {

// How long a TCP session may go without news of its peers. The defaults are the product's;
// tests shorten them.
struct TcpTimeouts {
    // A session one of whose sides has closed (its end of stream has arrived, even behind bytes
    // not yet relayed) ends this long after its peers last acknowledged anything, and is cut
    // (reset toward both): a half-closed session whose peer went silent, or whose bytes a peer
    // no longer takes, would otherwise hold its slot, threads and sockets for ever. 0 or less:
    // never. A session open on both sides is never ended for this, however slowly or rarely its
    // readers read, nor when it is idle.
    int quietMs = 60000;
    // Keep-alive on both sockets of every session: after this long without traffic a probe,
    // then one every interval; after that many unanswered the connection counts as broken and
    // the session is cut as on a reset. A peer that vanished while nothing waited toward it is
    // noticed within about three minutes. (While bytes wait toward it, the system's own
    // retransmission limit finds it; a user timeout would also cut live readers whose window
    // is shut, which it does on this system.)
    int keepAliveIdleS = 120;
    int keepAliveIntervalS = 10;
    int keepAliveProbes = 6;
    // A connect to the remote host that gets no answer gives up after this long: three SYN
    // retransmissions, 3 + 6 + 12 s, where the system's own limit is about two minutes.
    int connectMs = 21000;
};

} // namespace zavrin
