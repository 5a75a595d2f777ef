#include "engine/forwarding_operation.h"
#include "engine/relay_channel.h"
#include "support/cpu_mask.h"
#include "support/engine_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace zavrin::test {
namespace {

using CpuAllowanceTest = TcpEngineTest;

// The relay's spin allowance must come from the CPUs the engine may run on: counted from the
// machine's cores, pumps confined to a few CPUs would spin on all of them and starve the peers.
TEST_F(CpuAllowanceTest, EngineStartedOnTwoCpusSpendsWhatTwoCpusPermitAndRelaysAsBefore) {
    auto operation = engine.tcpOperation("127.0.0.1", remotePort);
    {
        CpuConfinement confined(2);
        if (!confined.valid())
            GTEST_SKIP() << "needs a thread allowed on at least 2 CPUs";
        ASSERT_TRUE(operation->start());
    }
    const RelayCpuAllowance allowance = relayCpuAllowance();
    EXPECT_GE(allowance.cpus, 1);
    EXPECT_LE(allowance.cpus, 2);
    // A spinning pump holds a CPU; on 2 there is none to spare.
    EXPECT_EQ(allowance.spinningPumps, 0);

    SessionEnds ends = openSession(listenPort(*operation), remoteListener);
    ASSERT_TRUE(ends.remote.valid());
    for (int exchange = 0; exchange < 10; ++exchange)
        ASSERT_TRUE(pingBothWays(ends));
    ends.connector.close();
    ends.remote.close();
    stopAndCheck(*operation);

    // Started again with every CPU of the test, it follows the wider mask.
    auto wider = engine.tcpOperation("127.0.0.1", remotePort);
    ASSERT_TRUE(wider->start());
    EXPECT_GE(relayCpuAllowance().cpus, allowance.cpus);
    EXPECT_LE(relayCpuAllowance().spinningPumps, relayCpuAllowance().cpus / 4);
    stopOperation(*wider);
    expectQuiet(*wider, engine.counters);
}

} // namespace
} // namespace zavrin::test
