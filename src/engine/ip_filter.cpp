#include "engine/ip_filter.h"

namespace zavrin {

bool IpRange::contains(uint32_t networkOrderAddress) const {
    const uint32_t address = hostOrder(networkOrderAddress);
    return hostOrder(from) <= address && address <= hostOrder(to);
}

bool FilterList::contains(uint32_t networkOrderAddress) const {
    for (const IpRange& range : ranges)
        if (range.contains(networkOrderAddress))
            return true;
    return false;
}

} // namespace zavrin
