#pragma once

#include "platform/sys_result.h"

#include <string>
#include <string_view>

namespace zavrin {

// Appends `bytes` to the file at `path`, creating it (mode 0644, less the umask) when missing and
// never truncating what was there before. All or nothing: when not every byte could be written
// (a full disk), the file is cut back to its length before the call, so that a retry of the same
// bytes leaves neither a cut line nor a line twice. The file is open only for the duration of
// the call, so other programs may read, move or rotate it in between. Links at `path` are followed
// only as followLinksAsKernelWould does, a link at their end not at all; what is found must be a
// regular file, and in a shared sticky folder one of this user's or the folder owner's.
SysResult appendToFile(const std::string& path, std::string_view bytes);

// Whether appendToFile() could write `path` now, with this process's rights, checked without
// creating or changing anything: an existing file this process may write, or else a folder it may
// create the file in. The failure names what stops it ("folder /var/log/zavrin: No such file or
// directory").
SysResult checkAppendable(const std::string& path);

} // namespace zavrin
