#pragma once

#include "platform/sys_result.h"
#include "platform/unique_fd.h"

#include <string>
#include <string_view>
#include <sys/types.h>

namespace zavrin {

// What happens to a file (or link) that is already at the path.
enum class ExistingFile {
    // It is replaced: a link planted there is replaced, never written through. For the files the
    // program alone owns (key store values, desktop entries, the uninstall script, its copy).
    Replace,
    // It is left alone and the call fails with EEXIST.
    Keep,
    // The user's own file (settings, filter profiles). A link is followed and its target written,
    // where the kernel's rule for links in shared folders follows it (followLinksAsKernelWould);
    // the file keeps its mode and owner; a file the user may not write is left alone and the call
    // fails with EACCES (for root: a file without any write bit, as the kernel treats execute
    // bits). Where no temporary file can be made beside the file, or the temporary cannot be
    // given the file's owner, the file is rewritten in place: room is reserved first, so a full
    // disk fails before the old content is touched, and should a write fail later even so, the
    // old content is put back (when the file can be read). A missing file is created with `mode`.
    Update,
};

// Writes `bytes` into a new file beside `path` (mode `mode`, synced) and then puts it in place
// under `path`, so that a reader or a crash sees the old file or the new one, never half of one.
// A failure leaves the old file as it was and no temporary file behind.
SysResult writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode,
                              ExistingFile existing = ExistingFile::Replace);

// The same with the content read from `source` to its end (a copy of another file, without
// holding it in memory). Update writes no copy in place: where it would, the call fails.
SysResult writeFileAtomically(const std::string& path, const UniqueFd& source, mode_t mode,
                              ExistingFile existing = ExistingFile::Replace);

// The file a write through the links at `path` reaches (the path itself when it is no link, the
// missing target of a dangling one): what an ExistingFile::Update write changes, for messages.
std::string pathBehindLinks(const std::string& path);

} // namespace zavrin
