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

} // namespace
} // namespace zavrin
