#include "platform/cpu_allowance.h"
#include "support/cpu_mask.h"

#include <string>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

TEST(CpuAllowanceTest, QuotaTextsGiveWholeCpusRoundedUpAndNoneWhenUnlimitedOrMalformed) {
    struct Case {
        std::string text;
        int cpus;
    };
    const Case cases[] = {
        {"max 100000\n", 0},
        {"100000 100000\n", 1},
        {"150000 100000", 2},
        {"200000 100000\n", 2},
        {"50000 100000\n", 1},
        {"1 100000\n", 1},
        {"300000 100000 \n", 3},
        {"", 0},
        {"max", 0},
        {"abc 100000", 0},
        {"100000 0", 0},
        {"-1 100000", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cpuMaxCpus(c.text), c.cpus) << '"' << c.text << '"';
    // cgroup v1 writes -1 for no quota.
    EXPECT_EQ(quotaCpus(-1, 100000), 0);
    EXPECT_EQ(quotaCpus(250000, 100000), 3);
}

TEST(CpuAllowanceTest, CountFollowsTheThreadsAffinityMaskNotTheMachinesCores) {
    const int before = usableCpuCount();
    ASSERT_GE(before, 1);
    test::CpuConfinement confined(2);
    if (!confined.valid())
        GTEST_SKIP() << "needs a thread allowed on at least 2 CPUs";
    // A cgroup quota below 2 CPUs would lower it further.
    EXPECT_GE(usableCpuCount(), 1);
    EXPECT_LE(usableCpuCount(), 2);
    EXPECT_LE(usableCpuCount(), before);
}

} // namespace
} // namespace zavrin
