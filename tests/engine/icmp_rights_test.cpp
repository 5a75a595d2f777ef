// Starting without the right to open raw sockets. Where the process has the right, it is dropped in
// a forked child, so the test process keeps it; this file holds only this test so that the process
// has no other threads when it forks.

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

// The checks themselves, in a process that cannot open raw sockets; returns one of the codes above.
int checkWithoutRawSockets() {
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

// Where this process may open raw sockets, a forked child drops the right first; elsewhere the
// checks run right here.
int runWithoutRawSockets() {
    if (!canOpenRawSockets())
        return checkWithoutRawSockets();
    const pid_t child = fork();
    if (child < 0)
        return childCouldNotDrop;
    if (child == 0)
        _exit(dropRawSocketCapability() ? checkWithoutRawSockets() : childCouldNotDrop);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(IcmpRelayRights, StartFailsWithoutRawSocketRightsAndLeavesNothingOpen) {
    const int result = runWithoutRawSockets();
    if (result == childCouldNotDrop)
        GTEST_SKIP() << "could not drop CAP_NET_RAW in a child process";
    EXPECT_NE(result, -1) << "the child process did not end normally";
    EXPECT_NE(result, childStartedAnyway) << "start succeeded without raw sockets";
    EXPECT_NE(result, childLeftSomethingOpen) << "failed start left state behind";
    EXPECT_NE(result, childPlainStartFailed) << "start without relay failed";
    EXPECT_EQ(result, childPassed);
}

} // namespace
} // namespace zavrin::test
