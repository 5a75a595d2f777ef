#pragma once

namespace zavrin {

struct ForwardingOperation;

// An established session raises the application's sessionCount and the operation's
// activeSessions, totalSessions and sessionCount; its end lowers all of them but totalSessions.
void raiseSessionCounts(ForwardingOperation& operation);
void lowerSessionCounts(ForwardingOperation& operation);

} // namespace zavrin
