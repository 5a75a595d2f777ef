#pragma once

#include <string>
#include <vector>

namespace zavrin::test {

// Checks a text in the Prometheus exposition format (0.0.4) as a scrape would read it, and
// somewhat stricter, as promtool's lint is: every sample's family has a TYPE line before it,
// each family once and in one group, names and label names well formed, label values and help
// texts escaped, values floats, no series twice, counters named "_total" and never negative,
// and a line feed at the end. Returns one line per fault; empty when there is none.
std::vector<std::string> prometheusTextFaults(const std::string& text);

} // namespace zavrin::test
