#pragma once

#include <string>
#include <vector>

#include <QJsonArray>

namespace zavrin::ctl {

// What to tell about the rows `added` (numbers, 1 the top row) of a list answer's operations:
// another row listening on the same protocol, local address and port (only one of them can
// run), and a local address this host does not have (its start would fail). One line each.
std::vector<std::string> listenerWarnings(const QJsonArray& rows, const std::vector<int>& added);

} // namespace zavrin::ctl
