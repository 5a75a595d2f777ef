#include "app/process_entry.h"
#include "support/test_support.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

TEST(ProcessEntry, PrimaryThreadEndsTheProcessWithZeroOnceTheFlagIsSet) {
    ProcessFlags flags;
    std::atomic<int> ended{-100};
    ASSERT_TRUE(startPrimaryThread(flags, [&](int code) { ended = code; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ended.load(), -100);
    flags.AppExitFlag = true;
    EXPECT_TRUE(test::waitFor([&] { return ended.load() == 0; }));
}

TEST(ProcessEntry, NormalStartRunsTheStartUpBesideThePrimaryThread) {
    ProcessFlags flags;
    std::atomic<int> ended{-100};
    std::atomic<bool> startupRan{false};
    ProcessEntryHooks hooks;
    hooks.runStartup = [&] {
        startupRan = true;
        flags.AppExitFlag = true; // every road of the start-up ends so
    };
    hooks.endProcess = [&](int code) { ended = code; };
    runProcessEntry("-noinstall", flags, hooks);
    EXPECT_TRUE(startupRan.load());
    EXPECT_TRUE(test::waitFor([&] { return ended.load() == 0; }));
}

TEST(ProcessEntry, ServiceModeRunsTheDispatcherInsteadOfTheStartUp) {
    struct Case {
        const char* name;
        bool haveDispatcher;
        bool serviceRan;  // what the dispatcher says
        bool exitFlagSet; // what the dispatcher left in AppExitFlag
        int code;
    };
    const Case cases[] = {
        {"service ran", true, true, true, 0},
        {"dispatcher returned at once (started by hand)", true, false, false, 1},
        {"service could not tell systemd that it runs", true, false, true, 1},
        {"no service support", false, false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessFlags flags;
        bool startupRan = false;
        std::vector<int> codes;
        ProcessEntryHooks hooks;
        hooks.runStartup = [&] { startupRan = true; };
        if (c.haveDispatcher)
            hooks.runServiceDispatcher = [&] {
                flags.AppExitFlag = c.exitFlagSet;
                return c.serviceRan;
            };
        hooks.endProcess = [&](int code) { codes.push_back(code); };
        runProcessEntry("-Service", flags, hooks);
        EXPECT_FALSE(startupRan);
        EXPECT_EQ(codes, std::vector<int>{c.code});
    }
}

} // namespace
} // namespace zavrin
