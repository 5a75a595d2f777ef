#pragma once

#include "logging/log_event.h"
#include "platform/socket_address.h"

namespace zavrin {

struct ForwardingOperation;

// One connection event of `operation`. A refusal is counted in the operation's refusals whether
// or not anything is logged; then, when logging is enabled, the event is formatted and queued,
// except a filter refusal while blocked connectors are kept out of the log. `outcome` carries
// the figures of a "Session ended" event. Runs on the engine thread of the event, outside every
// engine lock.
void produceEvent(ForwardingOperation& operation, SessionEvent event, SocketAddress connector,
                  const SessionOutcome& outcome = {});

} // namespace zavrin
