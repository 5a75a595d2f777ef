#pragma once

#include "platform/sys_result.h"

#include <string>
#include <sys/stat.h>

namespace zavrin {

// Follows the links that `path` ends in, each only where the kernel's protected_symlinks rule
// would follow it for this process, whatever that switch is set to: a link in a folder that is
// sticky and open to every user for writing is followed only when it belongs to this process's
// user or to the folder's owner. Anyone may put a link into such a folder; followed, it would
// point the program's reads and writes at any file the program may write. Only the last part of
// the path is followed here; the folders on the way are the kernel's.
//
// On success `path` names where the links end: the path itself when it is no link, and an end
// that does not exist yet is fine. A link the rule does not follow fails with EACCES and a text
// naming the link; `path` is then the refused link.
SysResult followLinksAsKernelWould(std::string& path);

// The kernel's protected_regular rule for `file`, opened at `path` to be written: in a folder that
// is sticky and open to every user for writing, a file that belongs neither to this process's
// user nor to the folder's owner is someone else's, put there for the program to write into.
// Success otherwise; the refusal (EACCES) names the file and its owner.
SysResult checkFileInSharedFolder(const std::string& path, const struct stat& file);

// The folder part of `path`: "." for a bare name, "/" for a name right under the root.
std::string folderOfPath(const std::string& path);

} // namespace zavrin
