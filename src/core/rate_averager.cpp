#include "core/rate_averager.h"

namespace zavrin {

double RateAverager::tick(double currentTotal, Reset reset, bool* resetDone) {
    const bool restart = reset == Reset::Yes || m_lastTotal > currentTotal;
    if (resetDone)
        *resetDone = restart;
    if (restart) {
        m_lastTotal = currentTotal;
        m_count = -1;
    } else if (m_count > 0) {
        for (int i = m_count; i >= 1; --i)
            m_history[i] = m_history[i - 1];
    }

    m_history[0] = currentTotal - m_lastTotal;
    const int used = m_count + 1;
    double sum = 0.0;
    for (int i = 0; i < used; ++i)
        sum += m_history[i];
    const double average = used == 0 ? 0.0 : sum / used;
    if (m_count < historySize - 1)
        m_count = used;
    m_lastTotal = currentTotal;
    return average;
}

} // namespace zavrin
