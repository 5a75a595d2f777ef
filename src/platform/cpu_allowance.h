#pragma once

#include <string_view>

namespace zavrin {

// CPUs the calling thread may run on: those of its affinity mask, fewer where the process's
// cgroup caps its CPU time (cgroup v2 `cpu.max`, or v1 `cpu.cfs_quota_us`, on the cgroup or
// any cgroup above it), a quota rounded up to whole CPUs. At least 1. A machine's core count
// says nothing about this: a process confined to 3 of 15 cores, or a container given 2 CPUs'
// worth of time, has 3 or 2 to spend.
int usableCpuCount();

// The whole CPUs that a quota of `quota` microseconds per `period` allows, rounded up; 0 when
// there is no quota (`quota` or `period` not positive).
int quotaCpus(long long quota, long long period);

// The CPUs a cgroup v2 `cpu.max` text allows ("max 100000" none: 0; "150000 100000": 2); 0
// when the text is not of that form.
int cpuMaxCpus(std::string_view cpuMax);

} // namespace zavrin
