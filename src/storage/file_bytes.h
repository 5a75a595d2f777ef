#pragma once

#include "platform/result.h"

#include <string>

namespace zavrin {

// The whole content of a regular file, or why it cannot be opened or read.
Result<std::string> readWholeFile(const std::string& path);

} // namespace zavrin
