#pragma once

#include <memory>

namespace zavrin {

struct ForwardingOperation;
struct TcpSession;

// Starts the two relay pumps of a connected session. They hold until the caller opens the
// session (TcpSession::open), once it is listed and counted; the pump that ends last then
// unlists it, logs its end and lowers the session counts. False when either pump could not be
// started: then neither relays anything, the session has been refused and the caller's
// reference is the one that closes its sockets, after the caller has logged why.
bool startRelayPumps(ForwardingOperation& operation, const std::shared_ptr<TcpSession>& session);

} // namespace zavrin
