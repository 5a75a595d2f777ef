#pragma once

#include "engine/icmp_message.h"
#include "platform/socket_address.h"

#include <cstdint>
#include <optional>

namespace zavrin {

struct ForwardingOperation;

// Opens the operation's raw ICMP socket (bound to all interfaces, port 0) and starts its relay
// thread "zv-icmp-relay". On failure nothing it opened stays open and no thread runs. Called by
// the UDP listener while the operation starts.
bool setUpIcmpRelay(ForwardingOperation& operation);

// The connector whose datagram caused `error`, found among the operation's sessions; empty when
// the error is not about one of them. For an operation that forwards to a named remote host,
// `remoteAddress` is that host resolved (network byte order); it is ignored otherwise.
std::optional<SocketAddress> findIcmpConnector(ForwardingOperation& operation,
                                               const IcmpError& error, uint32_t remoteAddress);

// The local address this machine sends from to reach `destination` (network byte order); empty
// when there is no route.
std::optional<uint32_t> routingInterfaceFor(uint32_t destination);

} // namespace zavrin
