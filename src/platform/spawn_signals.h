#pragma once

#include <spawn.h>

namespace zavrin {

// Has a program started with `attributes` see every signal as usual: none blocked, each at its
// default. The caller may block signals for a thread of its own (a stop signal's watcher), which
// a started program would otherwise inherit. `flags` are further POSIX_SPAWN_ flags to set.
void resetSpawnSignals(posix_spawnattr_t& attributes, short flags = 0);

} // namespace zavrin
