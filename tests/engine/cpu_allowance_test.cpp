#include "engine/forwarding_operation.h"
#include "platform/event_loop.h"
#include "support/cpu_mask.h"
#include "support/engine_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace zavrin::test {
namespace {

using CpuAllowanceTest = TcpEngineTest;

// The engine's loops must come from the CPUs it may run on: counted from the machine's cores, a
// process confined to a few CPUs would run more loops than it has CPUs for, each taking turns
// with the others and with the peers.
TEST_F(CpuAllowanceTest, EngineStartedOnTwoCpusSpendsWhatTwoCpusPermitAndRelaysAsBefore) {
    auto operation = engine.tcpOperation("127.0.0.1", remotePort);
    {
        CpuConfinement confined(2);
        if (!confined.valid())
            GTEST_SKIP() << "needs a thread allowed on at least 2 CPUs";
        ASSERT_TRUE(operation->start());
    }
    ASSERT_TRUE(operation->loops);
    const size_t loops = operation->loops->size();
    EXPECT_GE(loops, 1u);
    EXPECT_LE(loops, 2u);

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
    ASSERT_TRUE(wider->loops);
    EXPECT_GE(wider->loops->size(), loops);
    stopOperation(*wider);
    expectQuiet(*wider, engine.counters);
}

} // namespace
} // namespace zavrin::test
