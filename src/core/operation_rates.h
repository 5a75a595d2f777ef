#pragma once

#include "core/rate_averager.h"
#include "engine/forwarding_operation.h"

#include <map>

namespace zavrin {

class Operations;

// The data rates of every operation of the list, smoothed as the status panel smooths the
// selected one's, for those who ask about all of them (the control socket's status). Its own
// averagers: the panel's are left alone.
class OperationRates {
public:
    // Bytes per second in each direction, averaged over the last 30 rate ticks.
    struct Rates {
        double fromConnectors = 0.0;
        double fromRemote = 0.0;
    };

    // One rate tick of the main window (every 500 ms) for the records of the list's rows. A
    // record seen for the first time starts from its totals as they stand, so it shows 0 until
    // the next tick; a total that went down (a restart) starts its direction again.
    void tick(const Operations& list);
    // The rates of the record with this id; 0 for one that no tick has seen.
    Rates of(OperationId id) const;
    Rates of(const ForwardingOperation* record) const;

private:
    struct Entry {
        RateAverager fromConnectors;
        RateAverager fromRemote;
        Rates rates;
    };
    // By id, not by address: a new record may take a removed one's address.
    std::map<OperationId, Entry> m_entries;
};

} // namespace zavrin
