#pragma once

#include <string>

namespace zavrin {

// A byte total in steps of 1024: "1023 Bytes", "1.50 KB" ... "x.xx PB"; empty from 1024^6 on.
std::string formatByteTotal(double bytes);

// A data rate with its unit letter ('b' bits, 'B' bytes): "256 Bps", "2.00 Kbps" ... "x.xx Pbps";
// empty from 1024^6 on. Bits use the same 1024 steps as bytes.
std::string formatRate(double value, char unit);

} // namespace zavrin
