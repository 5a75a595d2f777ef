#pragma once

#include <atomic>
#include <cstdint>

namespace zavrin {

// The application-wide counts that admission limits read and the status panel shows.
struct EngineCounters {
    std::atomic<int32_t> threadCount{0};
    std::atomic<int32_t> sessionCount{0};
    std::atomic<int32_t> pendingSetups{0};
};

// Most TCP setups in progress in the whole application.
inline constexpr int32_t maxPendingSetups = 256;
// The application's threads must stay below pendingSetups + this.
inline constexpr int32_t threadBudget = 1500;

} // namespace zavrin
