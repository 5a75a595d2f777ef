#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zavrin::dialogs {

// The IPv4 addresses (network byte order) that this computer's own host name resolves to;
// empty when the name cannot be read or looked up.
std::vector<uint32_t> localInterfaceAddresses();

// The host name registered for an IPv4 address (network byte order), if any.
std::optional<std::string> reverseLookup(uint32_t networkOrderAddress);

} // namespace zavrin::dialogs
