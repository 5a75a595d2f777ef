#pragma once

#include <array>

namespace zavrin {

// Smooths one direction's byte total into an average per rate tick over the last 30 ticks.
// It keeps no timestamps: the tick period is the time base.
class RateAverager {
public:
    static constexpr int historySize = 30;

    enum class Reset { No, Yes };

    // One rate tick with the current byte total. Reset::Yes (or a total that went down,
    // because the operation was restarted) starts the history again; the average is then 0.
    // Returns the average byte delta per tick; true in `*resetDone` when it started again.
    double tick(double currentTotal, Reset reset, bool* resetDone = nullptr);

    // The average last written to the label, to skip writes that change nothing.
    double lastShown() const { return m_lastShown; }
    void setLastShown(double value) { m_lastShown = value; }

private:
    std::array<double, historySize> m_history{}; // newest first
    int m_count = 0;                             // entries in use minus one; -1 after a reset
    double m_lastTotal = 0.0;
    double m_lastShown = 0.0;
};

} // namespace zavrin
