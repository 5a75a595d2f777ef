#pragma once

#include "engine/wait_watch.h"
#include "logging/log_event.h"

namespace zavrin {

struct TcpSession;

// The silence limit of one relay pump's session (TcpTimeouts::quietMs): feeds the session's
// StallWatch from its sockets while the pump waits. Each of the two pumps has its own; they share
// the session's watch, and either may end the session. Costs nothing per block: it looks at the
// sockets only when a wait has lasted a while.
//
// It looks every quarter of the limit while its pump waits for bytes of an open session, and
// every second (a quarter of the limit, if shorter) while a block waits to go out or a side has
// closed: the moment acknowledged progress stopped is then known to within that second, and the
// session ends that long after it, whichever pump is waiting then. A side's end of stream counts
// as soon as it arrives, even behind bytes not yet relayed. The session is then cut (reset
// toward both peers), owed to the side whose end of stream came first.
class QuietWatch final : public WaitWatch {
public:
    // `sender` is the side the pump receives from.
    QuietWatch(TcpSession& session, int limitMs, SessionEnd sender);

    int waitMs(WaitFor what) override;
    void lapsed() override;
    void senderClosed() override;
    void receiverClosed() override;

    // Looks at the sockets now, as a wait that lapsed does.
    void look() { lapsed(); }

private:
    TcpSession& m_session;
    const int m_limitMs;
    const SessionEnd m_sender;
};

} // namespace zavrin
