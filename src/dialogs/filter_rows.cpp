#include "dialogs/filter_rows.h"

#include "platform/socket_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <utility>

namespace zavrin::dialogs {

uint32_t addressFromText(const std::string& text) {
    in_addr address{};
    if (text.find('\0') != std::string::npos || inet_aton(text.c_str(), &address) == 0)
        return 0;
    return address.s_addr;
}

IpRange ordered(IpRange range) {
    if (hostOrder(range.from) > hostOrder(range.to))
        std::swap(range.from, range.to);
    return range;
}

std::string formatRangeRow(const IpRange& range) {
    return dottedQuad(range.from) + " - " + dottedQuad(range.to);
}

IpRange parseRangeRow(const std::string& row) {
    const size_t separator = row.find(" - ");
    if (separator == std::string::npos)
        return IpRange{addressFromText(row), 0};
    return IpRange{addressFromText(row.substr(0, separator)),
                   addressFromText(row.substr(separator + 3))};
}

FilterList filterListFromRows(const std::vector<std::string>& rowsInListOrder) {
    FilterList list;
    list.ranges.reserve(rowsInListOrder.size());
    for (const std::string& row : rowsInListOrder) {
        const IpRange range = parseRangeRow(row);
        if (range.from == 0)
            break;
        list.ranges.push_back(range);
    }
    return list;
}

} // namespace zavrin::dialogs
