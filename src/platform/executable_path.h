#pragma once

#include <string>

namespace zavrin {

// Full path of the running executable (from /proc/self/exe); empty when it cannot be read.
std::string executablePath();

// The settings file that belongs to an executable: the path with a trailing ".exe" (any case)
// removed, plus ".QKX". "zavrin" gives "zavrin.QKX", "prog.EXE" gives "prog.QKX".
std::string settingsPathFor(const std::string& executablePath);

} // namespace zavrin
