#pragma once

#include "platform/sys_result.h"

#include <string>
#include <string_view>
#include <sys/types.h>

namespace zavrin {

enum class ExistingFile { Replace, Keep };

// Writes `bytes` into a new file beside `path` (mode `mode`, synced) and then puts it in place
// under `path`, so that a reader or a crash sees the old file or the new one, never half of
// one, and a link planted at `path` is replaced rather than written through. With
// ExistingFile::Keep an existing `path` is left alone and the call fails with EEXIST.
SysResult writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode,
                              ExistingFile existing = ExistingFile::Replace);

} // namespace zavrin
