#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace zavrin::ctl {

// The program's summed rates at one moment, bytes per second.
struct RateSample {
    int64_t unixMs = 0;
    double fromConnectors = 0;
    double fromRemote = 0;
};

// The last samples the status listener took, so that a page opened now shows the minutes before
// it. Shared by the sampling thread and the connections' threads.
class RateHistory {
public:
    explicit RateHistory(size_t capacity) : m_capacity(capacity) {}

    // Drops the oldest sample once the history is full.
    void add(const RateSample& sample);
    std::vector<RateSample> samples() const;

private:
    const size_t m_capacity;
    mutable std::mutex m_mutex;
    std::deque<RateSample> m_samples;
};

} // namespace zavrin::ctl
