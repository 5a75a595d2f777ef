#pragma once

namespace zavrin {

struct ForwardingOperation;

// Binds and listens for a TCP operation whose loops are running (`operation.loops`), and makes
// the listener a task on every loop, counted as the listener thread it stands for. Clears
// `starting` and returns true once it listens; false with the start's error recorded when the
// socket could not be opened. The listener admits connectors until its accept fails (a stop
// interrupts it), then ends every session and, once nothing else of the operation is counted,
// closes its socket and clears `running`.
bool startTcpListener(ForwardingOperation& operation);

} // namespace zavrin
