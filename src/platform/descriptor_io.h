#pragma once

#include <string>
#include <string_view>

namespace zavrin {

// Writes all of `bytes`, going on after short writes and signals. False with errno set when a
// write failed; what was written before stays written.
bool writeAll(int fd, std::string_view bytes);

// Appends everything that can still be read from `fd` to `out`. False with errno set when a read
// failed.
bool readToEnd(int fd, std::string& out);

} // namespace zavrin
