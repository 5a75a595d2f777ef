#pragma once

#include "platform/result.h"

namespace zavrin {

// Outcome of one system call that yields nothing: which call, on what, and errno when it failed.
// Formats as "bind 0.0.0.0:8080: Address already in use".
using SysResult = Result<void>;

} // namespace zavrin
