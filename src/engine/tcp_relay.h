#pragma once

#include <list>
#include <memory>
#include <optional>

namespace zavrin {

struct ForwardingOperation;
struct TcpSession;

using TcpSessionEntry = std::list<std::shared_ptr<TcpSession>>::iterator;

// Starts the two relay pumps of an established, already counted session. `entry` is the
// session's place in the operation's `tcpRemoteSockets`, absent when it was never listed. The
// remote-to-connector pump does the session's bookkeeping when it ends: it unlists the session,
// logs its end and lowers the session counts. A pump that cannot be started ends the session;
// when that is the bookkeeping pump, the caller's thread does the bookkeeping instead.
void startRelayPumps(ForwardingOperation& operation, const std::shared_ptr<TcpSession>& session,
                     std::optional<TcpSessionEntry> entry);

} // namespace zavrin
