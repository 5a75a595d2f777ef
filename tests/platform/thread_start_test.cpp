#include "platform/thread_start.h"
#include "support/test_support.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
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

// Only the oldest parked thread waits with a timer; as it ends it hands the timer on, so every
// one of them ends in its turn, not only the first.
TEST(ThreadStart, ManyParkedThreadsAllEndByThemselves) {
    constexpr int bodies = 8;
    std::atomic<int> arrived{0};
    std::atomic<bool> release{false};
    for (int i = 0; i < bodies; ++i) {
        ASSERT_TRUE(startThread("zv-many-idle", [&] {
            arrived.fetch_add(1);
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }));
    }
    ASSERT_TRUE(waitFor([&] { return arrived.load() == bodies; }));
    release.store(true);
    ASSERT_TRUE(waitFor([] { return parkedThreadCount() == static_cast<size_t>(bodies); }));
    EXPECT_TRUE(waitFor([] { return parkedThreadCount() == 0; }, std::chrono::seconds(30)));
}

// Starters on many threads at once hand bodies to parked threads and to new ones; each body runs
// exactly once (the sanitizer runs watch the hand-over itself).
TEST(ThreadStart, StartsFromManyThreadsRunEveryBodyOnce) {
    constexpr int starters = 8;
    constexpr int startsEach = 100;
    std::atomic<int> runs{0};
    std::atomic<int> failedStarts{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < starters; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < startsEach; ++i)
                if (!startThread("zv-race", [&runs] { runs.fetch_add(1); }))
                    failedStarts.fetch_add(1);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failedStarts.load(), 0);
    EXPECT_TRUE(waitFor([&] { return runs.load() == starters * startsEach; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(runs.load(), starters * startsEach) << "a body ran twice";
}

// A write into a pipe whose reader has gone fails instead of ending the process.
TEST(ThreadStart, BodiesRunWithSigpipeBlocked) {
    std::atomic<bool> done{false};
    bool blocked = false;
    int writeError = 0;
    ASSERT_TRUE(startThread("zv-sigpipe", [&] {
        sigset_t mask;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        blocked = sigismember(&mask, SIGPIPE) == 1;
        int ends[2];
        if (pipe(ends) == 0) {
            close(ends[0]);
            if (write(ends[1], "x", 1) < 0)
                writeError = errno;
            close(ends[1]);
            // Not left pending for whatever runs on this thread next.
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            timespec noWait{0, 0};
            sigtimedwait(&pipeSignal, nullptr, &noWait);
        }
        done.store(true);
    }));
    ASSERT_TRUE(waitFor([&] { return done.load(); }));
    EXPECT_TRUE(blocked);
    EXPECT_EQ(writeError, EPIPE);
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
