#include "platform/cpu_allowance.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <string>
#include <thread>

namespace zavrin {

namespace {

constexpr const char* cgroupRoot = "/sys/fs/cgroup";

std::string readText(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool parseNumber(std::string_view text, long long& value) {
    const char* end = text.data() + text.size();
    const auto [next, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && next == end;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    return text;
}

// The smallest allowance of `cpusAt(folder)` over `folder` and every folder above it up to
// `top`; 0 when none sets one. A parent's limit binds its children too.
template <typename CpusAt>
int smallestUpwards(std::string folder, const std::string& top, CpusAt cpusAt) {
    int smallest = 0;
    for (int depth = 0; depth < 64; ++depth) {
        const int cpus = cpusAt(folder);
        if (cpus > 0 && (smallest == 0 || cpus < smallest))
            smallest = cpus;
        if (folder.size() <= top.size())
            break;
        folder.erase(std::max(folder.rfind('/'), top.size()));
    }
    return smallest;
}

// The quota of the process's own cgroup, v2 or v1 (whichever holds the cpu controller); 0 when
// none is set or none can be read.
int cgroupQuotaCpus() {
    std::istringstream lines(readText("/proc/self/cgroup"));
    std::string line;
    int smallest = 0;
    const auto note = [&smallest](int cpus) {
        if (cpus > 0 && (smallest == 0 || cpus < smallest))
            smallest = cpus;
    };
    while (std::getline(lines, line)) {
        // hierarchy-ID:controllers:path
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        if (path == "/")
            path.clear();
        if (controllers.empty()) {
            const std::string top = cgroupRoot;
            note(smallestUpwards(top + path, top, [](const std::string& folder) {
                return cpuMaxCpus(readText(folder + "/cpu.max"));
            }));
            continue;
        }
        std::istringstream names(controllers);
        std::string name;
        bool cpu = false;
        while (std::getline(names, name, ','))
            cpu = cpu || name == "cpu";
        if (!cpu)
            continue;
        const std::string top = std::string(cgroupRoot) + "/" + controllers;
        note(smallestUpwards(top + path, top, [](const std::string& folder) {
            long long quota = 0;
            long long period = 0;
            if (!parseNumber(trimmed(readText(folder + "/cpu.cfs_quota_us")), quota) ||
                !parseNumber(trimmed(readText(folder + "/cpu.cfs_period_us")), period))
                return 0;
            return quotaCpus(quota, period);
        }));
    }
    return smallest;
}

} // namespace

int quotaCpus(long long quota, long long period) {
    if (quota <= 0 || period <= 0)
        return 0;
    return static_cast<int>((quota + period - 1) / period);
}

int cpuMaxCpus(std::string_view cpuMax) {
    cpuMax = trimmed(cpuMax);
    const size_t space = cpuMax.find(' ');
    if (space == std::string_view::npos)
        return 0;
    long long quota = 0;
    long long period = 0;
    if (!parseNumber(cpuMax.substr(0, space), quota) ||
        !parseNumber(cpuMax.substr(space + 1), period))
        return 0; // "max": no quota
    return quotaCpus(quota, period);
}

int usableCpuCount() {
    int cpus = 0;
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) == 0)
        cpus = CPU_COUNT(&mask);
    else
        cpus = static_cast<int>(std::thread::hardware_concurrency()); // more than the mask holds
    const int quota = cgroupQuotaCpus();
    if (quota > 0 && (cpus == 0 || quota < cpus))
        cpus = quota;
    return std::max(cpus, 1);
}

} // namespace zavrin
