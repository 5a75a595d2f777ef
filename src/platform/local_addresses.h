#pragma once

#include <cstdint>

namespace zavrin {

// Whether a listener can bind to the IPv4 address (network byte order) on this host: 0.0.0.0,
// any of 127.0.0.0/8, or an address of one of its interfaces. True as well when the interfaces
// cannot be listed, so that a doubt never turns into a warning.
bool hostHasAddress(uint32_t networkOrderAddress);

} // namespace zavrin
