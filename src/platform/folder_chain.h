#pragma once

#include "platform/sys_result.h"

#include <string>
#include <sys/types.h>

namespace zavrin {

// Makes every missing folder on the way to `folder` and `folder` itself (a trailing "/" is
// fine), each with exactly `mode` whatever the umask: 0755 for what others may read, 0700 for a
// private folder. Under umask 000 a mode taken from std::filesystem would be 0777, a folder into
// which every user may put files (or links) of their own. Folders that exist already keep their
// mode. Each mode is set through a descriptor of the folder just made, never through a link put
// in its place. Fails at the first level that cannot be made.
SysResult makeFolderChain(const std::string& folder, mode_t mode);

} // namespace zavrin
