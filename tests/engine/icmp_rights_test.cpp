// Starting without the right to open raw sockets. The capability is dropped in a forked child, so
// the test process keeps its rights; this file holds only this test so that the process has no
// other threads when it forks.

#include "engine/forwarding_operation.h"
#include "support/test_support.h"
#include "support/udp_support.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zavrin::test {
namespace {

// Exit codes of the child.
constexpr int childPassed = 0;
constexpr int childCouldNotDrop = 90;
constexpr int childStartedAnyway = 91;
constexpr int childLeftSomethingOpen = 92;
constexpr int childPlainStartFailed = 93;

bool dropRawSocketCapability() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    const unsigned bit = 1u << (CAP_NET_RAW % 32);
    data[CAP_NET_RAW / 32].effective &= ~bit;
    data[CAP_NET_RAW / 32].permitted &= ~bit;
    data[CAP_NET_RAW / 32].inheritable &= ~bit;
    return syscall(SYS_capset, &header, data) == 0 && !canOpenRawSockets();
}

int runWithoutRawSockets() {
    if (!dropRawSocketCapability())
        return childCouldNotDrop;
    EngineHarness harness;
    const int descriptorsBefore = openDescriptorCount();
    {
        ForwardingOperation operation;
        harness.attach(operation);
        configureUdp(operation, unusedUdpPort());
        operation.forwardIcmp = true;
        if (operation.start()) {
            operation.stop();
            return childStartedAnyway;
        }
        if (operation.running.load() || operation.threadCount.load() != 0 ||
            operation.listenSocket.valid() || operation.icmpSocket.valid() ||
            openDescriptorCount() != descriptorsBefore)
            return childLeftSomethingOpen;

        // Without the relay the same operation starts where raw sockets are unavailable.
        operation.forwardIcmp = false;
        if (!operation.start())
            return childPlainStartFailed;
        operation.stop();
    }
    if (openDescriptorCount() != descriptorsBefore)
        return childLeftSomethingOpen;
    return childPassed;
}

TEST(IcmpRelayRights, StartFailsWithoutRawSocketRightsAndLeavesNothingOpen) {
    if (!canOpenRawSockets())
        GTEST_SKIP() << "needs CAP_NET_RAW (run as root) to drop it in a child";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(runWithoutRawSockets());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == childCouldNotDrop)
        GTEST_SKIP() << "could not drop CAP_NET_RAW in a child process";
    EXPECT_NE(WEXITSTATUS(status), childStartedAnyway) << "start succeeded without raw sockets";
    EXPECT_NE(WEXITSTATUS(status), childLeftSomethingOpen) << "failed start left state behind";
    EXPECT_NE(WEXITSTATUS(status), childPlainStartFailed) << "start without relay failed";
    EXPECT_EQ(WEXITSTATUS(status), childPassed);
}

} // namespace
} // namespace zavrin::test
