#pragma once

#include "platform/sys_result.h"

#include <string>
#include <string_view>

namespace zavrin {

// Writes all of `bytes`, going on after short writes and signals. A failure carries the errno of
// the write that failed; what was written before stays written.
SysResult writeAll(int fd, std::string_view bytes);

// Appends everything that can still be read from `fd` to `out`. A failure carries the errno of
// the read that failed.
SysResult readToEnd(int fd, std::string& out);

} // namespace zavrin
