#include "platform/stop_signals.h"

#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

// How a child process ended.
struct Ending {
    bool exited = false;
    int code = -1;  // when exited
    int signal = 0; // when killed
};

// Runs `scenario` in a child process, since the routes are process-wide and some scenarios end
// the process. The scenario returns 0 when every step went as expected, else the failed step;
// only async-signal-safe work and plain system calls happen there.
Ending inChild(const std::function<int()>& scenario) {
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(scenario());
    Ending ending;
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return ending;
    ending.exited = WIFEXITED(status);
    if (ending.exited)
        ending.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        ending.signal = WTERMSIG(status);
    return ending;
}

TEST(StopSignals, EachArrivesAsItsNumberAndQueuedOnesEveryTime) {
    const Ending ending = inChild([] {
        const int readEnd = routeStopSignals({{SIGTERM, RepeatedStopSignal::Queued}});
        if (readEnd < 0)
            return 1;
        if (takeStopSignal(readEnd) != 0)
            return 2; // nothing waits yet, and the call does not block
        ::raise(SIGTERM);
        ::raise(SIGTERM);
        if (takeStopSignal(readEnd) != SIGTERM || takeStopSignal(readEnd) != SIGTERM)
            return 3;
        if (takeStopSignal(readEnd) != 0)
            return 4;
        // From another thread, while this one waits.
        std::thread sender([] { ::kill(::getpid(), SIGTERM); });
        const int waited = waitForStopSignal(readEnd);
        sender.join();
        return waited == SIGTERM ? 0 : 5;
    });
    EXPECT_TRUE(ending.exited) << "killed by " << ending.signal;
    EXPECT_EQ(ending.code, 0);
}

TEST(StopSignals, RepeatsAreDroppedUntilTheProgramEndsThenTheyEndItAtOnce) {
    const Ending ending = inChild([] {
        const int readEnd = routeStopSignals({{SIGTERM, RepeatedStopSignal::EndsAtOnceWhenEnding},
                                              {SIGINT, RepeatedStopSignal::EndsAtOnceWhenEnding},
                                              {SIGHUP, RepeatedStopSignal::Ignored}});
        if (readEnd < 0)
            return 1;
        ::raise(SIGHUP);
        if (takeStopSignal(readEnd) != SIGHUP)
            return 2;
        // A burst behind the first: all part of the same request.
        ::raise(SIGTERM);
        ::raise(SIGINT);
        ::raise(SIGHUP);
        if (takeStopSignal(readEnd) != 0)
            return 3;
        endAtOnceOnStopSignals();
        ::raise(SIGHUP);
        if (takeStopSignal(readEnd) != 0)
            return 4;
        ::raise(SIGINT);
        return 5; // still alive
    });
    EXPECT_FALSE(ending.exited) << "step " << ending.code << " failed";
    EXPECT_EQ(ending.signal, SIGINT);
}

TEST(StopSignals, OnceTheProgramEndsEvenTheFirstEndsItAtOnce) {
    const Ending ending = inChild([] {
        if (routeStopSignals({{SIGTERM, RepeatedStopSignal::EndsAtOnceWhenEnding}}) < 0)
            return 1;
        endAtOnceOnStopSignals();
        ::raise(SIGTERM);
        return 2;
    });
    EXPECT_FALSE(ending.exited) << "step " << ending.code << " failed";
    EXPECT_EQ(ending.signal, SIGTERM);
}

TEST(StopSignals, ASignalTheStarterIgnoresStaysIgnored) {
    const Ending ending = inChild([] {
        ::signal(SIGHUP, SIG_IGN); // as nohup leaves it
        const int readEnd = routeStopSignals({{SIGHUP, RepeatedStopSignal::Queued}});
        if (readEnd < 0)
            return 1;
        ::raise(SIGHUP);
        return takeStopSignal(readEnd) == 0 ? 0 : 2;
    });
    EXPECT_TRUE(ending.exited) << "killed by " << ending.signal;
    EXPECT_EQ(ending.code, 0);
}

TEST(StopSignals, EndBySignalEndsAsTheSignalWouldEvenWhereItIsRoutedAndBlocked) {
    const Ending ending = inChild([] {
        if (routeStopSignals({{SIGTERM, RepeatedStopSignal::Queued}}) < 0)
            return 1;
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        endBySignal(SIGTERM);
    });
    EXPECT_FALSE(ending.exited) << "step " << ending.code << " failed";
    EXPECT_EQ(ending.signal, SIGTERM);
}

TEST(StopSignals, ASignalOutsideTheRangeIsRefused) {
    const Ending ending = inChild([] {
        if (routeStopSignals({{0, RepeatedStopSignal::Queued}}) != -1 || errno != EINVAL)
            return 1;
        return routeStopSignals({{NSIG, RepeatedStopSignal::Queued}}) == -1 ? 0 : 2;
    });
    EXPECT_TRUE(ending.exited);
    EXPECT_EQ(ending.code, 0);
}

} // namespace
} // namespace zavrin
