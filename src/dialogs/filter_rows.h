#pragma once

#include "engine/ip_filter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zavrin::dialogs {

// An address text read the way the classic inet_addr reads it (octal, hex and short forms);
// a text that is no address gives 0.0.0.0. Network byte order.
uint32_t addressFromText(const std::string& text);

// The range with its ends in ascending order (first octet most significant).
IpRange ordered(IpRange range);

// "%u.%u.%u.%u - %u.%u.%u.%u", from first.
std::string formatRangeRow(const IpRange& range);
// The two ends of a row, split at its " - "; a row without one gives 0.0.0.0 for the missing end.
IpRange parseRangeRow(const std::string& row);

// A list from rows given in list order (first entry first). The stored form ends a list at the
// first range that starts at 0.0.0.0, so building stops there too.
FilterList filterListFromRows(const std::vector<std::string>& rowsInListOrder);

} // namespace zavrin::dialogs
