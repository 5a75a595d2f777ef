#pragma once

#include "engine/wait_watch.h"

#include <cstdint>

namespace zavrin {

struct TcpSession;

// The silence limit of one relay pump's session (TcpTimeouts::quietMs), as a watch of the
// pump's waits. Each of the two pumps has its own; either may end the session, whichever is
// waiting when the limit is reached. Costs nothing per block: it looks at the session only when
// a wait has lasted a while.
//
// The limit applies once a direction has ended or is stuck: its sender's end of stream has come
// (the socket reports the peer's shutdown), whether the pump has passed it on or not; or bytes
// wait toward a peer that takes none. A sender that closes behind bytes that cannot be delivered
// is never seen to close (its end of stream waits behind them in its own system), so a stuck
// direction counts as one whose sender may be gone. A session open both ways with nothing
// waiting is idle, not quiet, and lives on.
//
// Bytes have moved when a pump received a block, or when what waits in the sockets' queues
// changed: a peer that reads slowly keeps the session alive although the pump's send has not
// returned for a while. The session then ends as on a failure, owed to the side whose end of
// stream came first, or else to the sender of the bytes that are stuck.
class QuietWatch final : public WaitWatch {
public:
    QuietWatch(TcpSession& session, int limitMs);

    int waitMs() override;
    void lapsed() override;

private:
    struct Queues {
        int connectorIn = 0;
        int connectorOut = 0;
        int remoteIn = 0;
        int remoteOut = 0;
        bool operator==(const Queues&) const = default;
    };
    Queues queues() const;

    TcpSession& m_session;
    const int m_limitMs;
    // The queues as last seen (empty when the session began), and when they last changed.
    Queues m_queues;
    int64_t m_queuesChangedMs;
    // When the session is to end should nothing move until then; 0 while both directions run.
    int64_t m_deadlineMs = 0;
};

} // namespace zavrin
