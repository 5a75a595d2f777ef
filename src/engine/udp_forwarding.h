#pragma once

namespace zavrin {

struct ForwardingOperation;

// The UDP listener thread's body: binds, sets up the ICMP relay when asked, turns datagrams into
// sessions. Its thread counts are already raised (startEngineThread).
void runUdpListener(ForwardingOperation& operation);

// Whether a failed receive on the listener's socket only reports an ICMP port-unreachable about
// an earlier datagram sent to a connector, which is no failure of the socket itself.
bool isConnectorResetError(int error);

} // namespace zavrin
