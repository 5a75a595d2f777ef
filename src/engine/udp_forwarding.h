#pragma once

namespace zavrin {

struct ForwardingOperation;

// The UDP listener thread's body: binds, sets up the ICMP relay when asked, turns datagrams into
// sessions. Its thread counts are already raised (startEngineThread).
void runUdpListener(ForwardingOperation& operation);

} // namespace zavrin
