#pragma once

namespace zavrin {

struct ForwardingOperation;

// The TCP listener thread's body: binds, listens, admits connectors and tears all sessions down
// when its accept fails. Its thread counts are already raised (startEngineThread).
void runTcpListener(ForwardingOperation& operation);

} // namespace zavrin
