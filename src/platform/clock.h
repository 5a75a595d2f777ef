#pragma once

#include <cstdint>

namespace zavrin {

struct LocalTime {
    unsigned year = 0;
    unsigned month = 0; // 1-12
    unsigned day = 0;   // 1-31
    unsigned hour = 0;  // 0-23
    unsigned minute = 0;
    unsigned second = 0;
    unsigned millisecond = 0;
};

// The local date and time now, with milliseconds.
LocalTime localTimeNow();

void sleepMs(int milliseconds);

// Milliseconds on a monotonic clock, for measuring intervals.
int64_t monotonicMs();

// Milliseconds since 1970-01-01 00:00 UTC, for showing when something happened.
int64_t wallClockMs();

} // namespace zavrin
