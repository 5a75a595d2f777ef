/*
 * Checks the texts made from byte totals and rates against tables, and feeds the rate averager
 * with made-up running totals. The formatting functions are tested one value at a time, so their
 * table rows do not depend on each other. The averager takes totals, not differences, and
 * remembers them between ticks, so the order of the tick calls in a test is part of what it
 * checks.
 */
#include "core/rate_averager.h"
#include "core/rate_format.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

using namespace zavrin;

namespace {

// A double, so larger products and powers of it are not bound by the range of int.
const double k = 1024.0;

struct ByteCase {
    double bytes;
    const char* text;
};

struct RateCase {
    double value;
    char unit;
    const char* text;
};

} // namespace

TEST(RateFormat, ByteTotalsInStepsOf1024) {
    // The unit is chosen before rounding: 1048575 is still below one MB, so it is divided by 1024
    // once and rounds up to 1024.00 KB. From 1024^6 on the text is empty.
    const ByteCase cases[] = {
        {0, "0 Bytes"},
        {1, "1 Bytes"},
        {1023, "1023 Bytes"},
        {1023.6, "1024 Bytes"}, // still below 1024, shown whole
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {k * k - 1, "1024.00 KB"},
        {1048576, "1.00 MB"},
        {1.25 * k * k, "1.25 MB"},
        {k * k * k, "1.00 GB"},
        {std::pow(k, 4), "1.00 TB"},
        {std::pow(k, 5), "1.00 PB"},
        {512 * std::pow(k, 5), "512.00 PB"},
        {std::pow(k, 6), ""},
        {10 * std::pow(k, 6), ""},
    };
    for (const ByteCase& c : cases)
        EXPECT_EQ(formatByteTotal(c.bytes), c.text) << c.bytes;
}

TEST(RateFormat, RatesWithBitOrByteUnit) {
    // The unit letter changes only the text. Nothing is multiplied by 8: 1024 gives 1.00 Kbps with
    // 'b', and 1536 gives 1.50 KBps with 'B'.
    const RateCase cases[] = {
        {0, 'b', "0 bps"},
        {0, 'B', "0 Bps"},
        {256, 'B', "256 Bps"},
        {1023, 'b', "1023 bps"},
        {1024, 'b', "1.00 Kbps"},
        {2048, 'b', "2.00 Kbps"},
        {1536, 'B', "1.50 KBps"},
        {1048576, 'b', "1.00 Mbps"},
        {k * k * k, 'B', "1.00 GBps"},
        {std::pow(k, 4), 'b', "1.00 Tbps"},
        {std::pow(k, 5), 'B', "1.00 PBps"},
        {std::pow(k, 6), 'b', ""},
    };
    for (const RateCase& c : cases)
        EXPECT_EQ(formatRate(c.value, c.unit), c.text) << c.value << c.unit;
}

TEST(RateAverager, SteadyTrafficAveragesToTheDeltaOncePastTheReset) {
    RateAverager averager;
    double total = 5000;
    // A reset shows 0 whatever came before.
    EXPECT_EQ(averager.tick(total, RateAverager::Reset::Yes), 0.0);
    // The reset took 5000 as the starting point, so the first difference is 128 and not 5128.
    // Forty ticks also run past the full history of thirty.
    for (int tick = 0; tick < 40; ++tick) {
        total += 128;
        EXPECT_EQ(averager.tick(total, RateAverager::Reset::No), 128.0) << tick;
    }
}

TEST(RateAverager, WindowGrowsOneTickAtATimeUpToThirty) {
    RateAverager averager;
    averager.tick(0, RateAverager::Reset::Yes);
    double total = 0;
    // One burst, then silence: the burst is averaged over a growing window until it drops out.
    total += 3000;
    EXPECT_DOUBLE_EQ(averager.tick(total, RateAverager::Reset::No), 3000.0);
    EXPECT_DOUBLE_EQ(averager.tick(total, RateAverager::Reset::No), 1500.0);
    EXPECT_DOUBLE_EQ(averager.tick(total, RateAverager::Reset::No), 1000.0);
    // The divisor is the number of ticks since the reset: 3000 / 4 = 750 on the fourth, down to
    // 3000 / 30 = 100 on the thirtieth.
    for (int used = 4; used <= RateAverager::historySize; ++used)
        EXPECT_DOUBLE_EQ(averager.tick(total, RateAverager::Reset::No), 3000.0 / used) << used;
    // The 31st tick pushes the burst out of the history.
    EXPECT_DOUBLE_EQ(averager.tick(total, RateAverager::Reset::No), 0.0);
}

TEST(RateAverager, FallingTotalStartsAgain) {
    RateAverager averager;
    averager.tick(0, RateAverager::Reset::Yes);
    averager.tick(100000, RateAverager::Reset::No);
    bool reset = false;
    // The operation was restarted: its total went back to a small value.
    EXPECT_EQ(averager.tick(200, RateAverager::Reset::No, &reset), 0.0);
    EXPECT_TRUE(reset);
    // The fall made 200 the new starting point and emptied the window, so this is 264 - 200 = 64
    // over a single tick.
    EXPECT_EQ(averager.tick(264, RateAverager::Reset::No, &reset), 64.0);
    EXPECT_FALSE(reset);
}

TEST(RateAverager, FirstTickAfterProgramStartCountsFromZero) {
    // Without a reset the first tick sees the whole total as one delta.
    RateAverager averager;
    EXPECT_EQ(averager.tick(640, RateAverager::Reset::No), 640.0);
}
