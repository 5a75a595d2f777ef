#include "core/rate_format.h"

#include <array>
#include <cstdio>

namespace zavrin {

namespace {

constexpr double kilo = 1024.0;

// The prefixes of the ranges 1024^1 to 1024^5; below 1024 the value is shown whole.
constexpr std::array<char, 5> prefixes{'K', 'M', 'G', 'T', 'P'};

// `whole` formats values below 1024, `scaled` the others given the divided value and prefix.
template <typename Whole, typename Scaled>
std::string formatStepped(double value, Whole whole, Scaled scaled) {
    if (value < kilo)
        return whole(value);
    double threshold = kilo;
    for (char prefix : prefixes) {
        if (value < threshold * kilo)
            return scaled(value / threshold, prefix);
        threshold *= kilo;
    }
    return {};
}

} // namespace

std::string formatByteTotal(double bytes) {
    char text[64];
    return formatStepped(
        bytes,
        [&](double v) {
            std::snprintf(text, sizeof text, "%.0f Bytes", v);
            return std::string(text);
        },
        [&](double v, char prefix) {
            std::snprintf(text, sizeof text, "%.2f %cB", v, prefix);
            return std::string(text);
        });
}

std::string formatRate(double value, char unit) {
    char text[64];
    return formatStepped(
        value,
        [&](double v) {
            std::snprintf(text, sizeof text, "%.0f %cps", v, unit);
            return std::string(text);
        },
        [&](double v, char prefix) {
            std::snprintf(text, sizeof text, "%.2f %c%cps", v, prefix, unit);
            return std::string(text);
        });
}

} // namespace zavrin
