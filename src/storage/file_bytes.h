#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zavrin {

// The whole content of a regular file; nothing when it cannot be opened or read.
std::optional<std::string> readWholeFile(const std::string& path);

// Writes `bytes` to a temporary file beside `path`, then renames it over `path`, so that readers
// see either the old or the new file and a failed write leaves the old one intact. An existing
// file keeps its permission bits. False when the file could not be written.
bool writeFileAtomically(const std::string& path, std::string_view bytes);

} // namespace zavrin
