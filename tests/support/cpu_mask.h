#pragma once

#include <sched.h>
#include <vector>

namespace zavrin::test {

// Confines the calling thread to the first `count` CPUs of its mask while it exists, then gives
// the mask back. valid() is false when the thread has fewer CPUs than that.
class CpuConfinement {
public:
    explicit CpuConfinement(int count) {
        CPU_ZERO(&m_before);
        if (sched_getaffinity(0, sizeof m_before, &m_before) != 0 || CPU_COUNT(&m_before) < count)
            return;
        cpu_set_t narrow;
        CPU_ZERO(&narrow);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
            if (CPU_ISSET(cpu, &m_before)) {
                CPU_SET(cpu, &narrow);
                ++taken;
            }
        }
        m_valid = sched_setaffinity(0, sizeof narrow, &narrow) == 0;
    }
    ~CpuConfinement() {
        if (m_valid)
            sched_setaffinity(0, sizeof m_before, &m_before);
    }
    CpuConfinement(const CpuConfinement&) = delete;
    CpuConfinement& operator=(const CpuConfinement&) = delete;

    bool valid() const { return m_valid; }
    int cpusBefore() const { return CPU_COUNT(&m_before); }

private:
    cpu_set_t m_before;
    bool m_valid = false;
};

} // namespace zavrin::test
