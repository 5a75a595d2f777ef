#pragma once

#include <cstdint>
#include <vector>

namespace zavrin {

// One inclusive IPv4 range, both ends in network byte order. A range whose `from` is above its
// `to` contains nothing.
struct IpRange {
    uint32_t from = 0;
    uint32_t to = 0;

    bool operator==(const IpRange&) const = default;
    bool contains(uint32_t networkOrderAddress) const;
};

// The ranges of a list, in order. The stored form closes a list with a zero `from`, so a range
// starting at 0.0.0.0 cannot be held: whoever builds a list stops at the first such entry.
struct FilterList {
    std::vector<IpRange> ranges;

    bool operator==(const FilterList&) const = default;
    bool empty() const { return ranges.empty(); }
    bool contains(uint32_t networkOrderAddress) const;
};

// Compares addresses in network byte order with the first octet most significant.
inline uint32_t hostOrder(uint32_t networkOrderAddress) {
    return __builtin_bswap32(networkOrderAddress);
}

} // namespace zavrin
