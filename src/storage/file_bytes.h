#pragma once

#include <optional>
#include <string>

namespace zavrin {

// The whole content of a regular file; nothing when it cannot be opened or read.
std::optional<std::string> readWholeFile(const std::string& path);

} // namespace zavrin
