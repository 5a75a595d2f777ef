#pragma once

#include <string>

namespace zavrin {

// Full path of the running executable (from /proc/self/exe) as it was at the first call, which
// the program makes when it starts; empty when it could not be read. A copy whose file is
// replaced while it runs keeps its name, and with it its settings file.
std::string executablePath();

// The settings file that belongs to an executable: the path with a trailing ".exe" (any case)
// removed, plus ".QKX". "zavrin" gives "zavrin.QKX", "prog.EXE" gives "prog.QKX".
std::string settingsPathFor(const std::string& executablePath);

} // namespace zavrin
