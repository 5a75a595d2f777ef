#include "platform/thread_start.h"
#include "support/test_support.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

using test::waitFor;

std::string currentThreadName() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Runs one body and waits until its thread has parked again (each test runs in a process of
// its own, so it is the only parked thread).
void runAndPark(const char* name, std::function<void()> body) {
    std::atomic<bool> done{false};
    ASSERT_TRUE(startThread(name, [&] {
        body();
        done.store(true);
    }));
    ASSERT_TRUE(waitFor([&] { return done.load() && parkedThreadCount() >= 1; }));
}

TEST(ThreadStart, ParkedThreadRunsTheNextBodyUnderTheNextName) {
    std::thread::id firstThread;
    std::string firstName;
    runAndPark("zv-first", [&] {
        firstThread = std::this_thread::get_id();
        firstName = currentThreadName();
    });
    std::thread::id secondThread;
    std::string secondName;
    runAndPark("zv-second", [&] {
        secondThread = std::this_thread::get_id();
        secondName = currentThreadName();
    });
    EXPECT_EQ(firstName, "zv-first");
    EXPECT_EQ(secondName, "zv-second");
    EXPECT_EQ(firstThread, secondThread) << "the most recently parked thread takes the body";
}

TEST(ThreadStart, LongNamesAreCutToFifteenCharacters) {
    std::string name;
    runAndPark("zv-a-very-long-thread-name", [&] { name = currentThreadName(); });
    EXPECT_EQ(name, "zv-a-very-long-");
}

TEST(ThreadStart, BodiesThatWaitForEachOtherAllRunAtOnce) {
    // A body never waits for a parked thread to come free: with none parked, a new one starts.
    constexpr int bodies = 64;
    std::atomic<int> arrived{0};
    std::atomic<bool> release{false};
    std::atomic<int> finished{0};
    std::mutex idsLock;
    std::set<std::thread::id> ids;
    for (int i = 0; i < bodies; ++i) {
        ASSERT_TRUE(startThread("zv-wait", [&] {
            {
                std::lock_guard lock(idsLock);
                ids.insert(std::this_thread::get_id());
            }
            arrived.fetch_add(1);
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            finished.fetch_add(1);
        }));
    }
    EXPECT_TRUE(waitFor([&] { return arrived.load() == bodies; }));
    release.store(true);
    ASSERT_TRUE(waitFor([&] { return finished.load() == bodies; }));
    std::lock_guard lock(idsLock);
    EXPECT_EQ(ids.size(), static_cast<size_t>(bodies));
}

TEST(ThreadStart, CapturedStateIsReleasedWhenTheBodyEndsNotAtTheNextStart) {
    auto state = std::make_shared<int>(7);
    std::weak_ptr<int> watch = state;
    runAndPark("zv-capture", [state = std::move(state)] { EXPECT_EQ(*state, 7); });
    EXPECT_TRUE(waitFor([&] { return watch.expired(); }));
}

TEST(ThreadStart, IdleParkedThreadsEndByThemselves) {
    runAndPark("zv-idle", [] {});
    EXPECT_GT(parkedThreadCount(), 0u);
    EXPECT_TRUE(waitFor([] { return parkedThreadCount() == 0; }, std::chrono::seconds(20)));
}

TEST(ThreadStart, MoveOnlyBodyOwnsItsStateAndReleasesItWhenDone) {
    auto state = std::make_unique<int>(7);
    std::atomic<int> seen{0};
    std::atomic<bool> done{false};
    ASSERT_TRUE(startThread("zv-owner", [state = std::move(state), &seen, &done] {
        seen.store(*state);
        done.store(true);
    }));
    EXPECT_TRUE(waitFor([&] { return done.load(); }));
    EXPECT_EQ(seen.load(), 7);
}

// A body that could not start comes back untouched, with everything it owns, so that the caller
// can still use it (a refused connector is told why before it is closed).
TEST(ThreadStart, RefusedStartLeavesTheBodyWithItsCaller) {
    auto state = std::make_shared<int>(7);
    std::weak_ptr<int> watch = state;
    std::atomic<int> runs{0};
    ThreadBody body([state = std::move(state), &runs] { runs.fetch_add(*state); });
    {
        ThreadStartRefusal refusal("zv-refused");
        EXPECT_FALSE(startThread("zv-refused", body));
        EXPECT_TRUE(body) << "the body went with the failed start";
        EXPECT_FALSE(watch.expired());
        // Other names still start.
        std::atomic<bool> other{false};
        ASSERT_TRUE(startThread("zv-other", [&other] { other.store(true); }));
        EXPECT_TRUE(waitFor([&] { return other.load(); }));
    }
    ASSERT_TRUE(startThread("zv-refused", body));
    EXPECT_TRUE(waitFor([&] { return runs.load() == 7 && watch.expired(); }));
}

TEST(ThreadStart, RefusalLetsTheFirstStartsThrough) {
    ThreadStartRefusal refusal("zv-counted", 2);
    std::atomic<int> ran{0};
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(startThread("zv-counted", [&ran] { ran.fetch_add(1); })) << "start " << i;
    EXPECT_FALSE(startThread("zv-counted", [&ran] { ran.fetch_add(1); }));
    EXPECT_TRUE(waitFor([&] { return ran.load() == 2; }));
}

} // namespace
} // namespace zavrin
