#pragma once

#include <functional>
#include <optional>

namespace zavrin {

// The operating system version as the windows ask for it.
struct SystemVersion {
    int platformId = 0;
    int majorVersion = 0;
    int minorVersion = 0;
};

inline constexpr int platformWin32Nt = 2;

// This platform answers as the NT platform 10.0, so every window takes its modern path.
// nullopt would mean the version cannot be read.
std::optional<SystemVersion> systemVersion();

// Callers take the query as a value so that tests can hand in an older system.
using SystemVersionQuery = std::function<std::optional<SystemVersion>()>;

} // namespace zavrin
