#include "engine/session_counts.h"

#include "engine/forwarding_operation.h"

namespace zavrin {

void raiseSessionCounts(ForwardingOperation& operation) {
    operation.refs.counters->sessionCount.fetch_add(1);
    operation.activeSessions.fetch_add(1);
    operation.totalSessions.fetch_add(1);
    operation.sessionCount.fetch_add(1);
}

void lowerSessionCounts(ForwardingOperation& operation) {
    operation.refs.counters->sessionCount.fetch_sub(1);
    operation.activeSessions.fetch_sub(1);
    operation.sessionCount.fetch_sub(1);
}

} // namespace zavrin
