#include "core/operation_rates.h"

#include "core/operations.h"

namespace zavrin {

namespace {

// Ticks per second: the averages are bytes per tick.
constexpr double ticksPerSecond = 2.0;

} // namespace

void OperationRates::tick(const Operations& list) {
    std::map<OperationId, Entry> next;
    for (int row = 0; row < list.count(); ++row) {
        const ForwardingOperation* record = list.recordAt(row);
        auto seen = m_entries.find(record->id);
        const bool known = seen != m_entries.end();
        Entry entry = known ? std::move(seen->second) : Entry{};
        const RateAverager::Reset reset =
            known ? RateAverager::Reset::No : RateAverager::Reset::Yes;
        entry.rates.fromConnectors =
            entry.fromConnectors.tick(record->bytesFromConnectors.load(), reset) * ticksPerSecond;
        entry.rates.fromRemote =
            entry.fromRemote.tick(record->bytesFromRemote.load(), reset) * ticksPerSecond;
        next.emplace(record->id, std::move(entry));
    }
    // Records without a row are forgotten.
    m_entries = std::move(next);
}

OperationRates::Rates OperationRates::of(const ForwardingOperation* record) const {
    return record ? of(record->id) : Rates{};
}

OperationRates::Rates OperationRates::of(OperationId id) const {
    const auto it = m_entries.find(id);
    return it == m_entries.end() ? Rates{} : it->second.rates;
}

} // namespace zavrin
