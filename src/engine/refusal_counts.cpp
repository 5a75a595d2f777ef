#include "engine/refusal_counts.h"

namespace zavrin {

std::optional<size_t> refusalIndex(SessionEvent event) {
    for (size_t i = 0; i < refusalEvents.size(); ++i)
        if (refusalEvents[i] == event)
            return i;
    return std::nullopt;
}

uint64_t RefusalCounts::of(SessionEvent event) const {
    const std::optional<size_t> index = refusalIndex(event);
    return index ? counts[*index] : 0;
}

void RefusalCounters::count(SessionEvent event) {
    if (const std::optional<size_t> index = refusalIndex(event))
        m_counts[*index].fetch_add(1, std::memory_order_relaxed);
}

void RefusalCounters::reset() {
    for (std::atomic<uint64_t>& count : m_counts)
        count.store(0, std::memory_order_relaxed);
}

RefusalCounts RefusalCounters::snapshot() const {
    RefusalCounts counts;
    for (size_t i = 0; i < m_counts.size(); ++i)
        counts.counts[i] = m_counts[i].load(std::memory_order_relaxed);
    return counts;
}

} // namespace zavrin
