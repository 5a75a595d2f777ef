#pragma once

#include "platform/clock.h"

namespace zavrin {

// The engine's hand-shakes (start, stop, threads waiting for each other) poll shared flags and
// counters with this short sleep rather than wait on events.
inline constexpr int pollMs = 10;

// Returns once `predicate` holds, testing it every pollMs.
template <typename Predicate> void pollUntil(Predicate predicate) {
    while (!predicate())
        sleepMs(pollMs);
}

} // namespace zavrin
