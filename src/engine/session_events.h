#pragma once

#include "logging/log_event.h"
#include "platform/socket_address.h"

namespace zavrin {

struct ForwardingOperation;

// Formats and queues one connection event of `operation` when logging is enabled. Runs on the
// engine thread of the event, outside every engine lock.
void produceEvent(const ForwardingOperation& operation, SessionEvent event,
                  SocketAddress connector);

} // namespace zavrin
