#include "zavrinctl/rate_history.h"

namespace zavrin::ctl {

void RateHistory::add(const RateSample& sample) {
    const std::lock_guard lock(m_mutex);
    m_samples.push_back(sample);
    while (m_samples.size() > m_capacity)
        m_samples.pop_front();
}

std::vector<RateSample> RateHistory::samples() const {
    const std::lock_guard lock(m_mutex);
    return {m_samples.begin(), m_samples.end()};
}

} // namespace zavrin::ctl
