#pragma once

#include <cstdint>
#include <string>

namespace zavrin {

// An IPv4 socket address: the address in network byte order as the socket layer delivers it,
// the port in host byte order.
struct SocketAddress {
    uint32_t address = 0;
    uint16_t port = 0;

    bool operator==(const SocketAddress&) const = default;
};

// "%u.%u.%u.%u" of an address in network byte order.
std::string dottedQuad(uint32_t networkOrderAddress);

// 127.0.0.1 and friends, in network byte order, for tests and defaults.
uint32_t ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);

} // namespace zavrin
