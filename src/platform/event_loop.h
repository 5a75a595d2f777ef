#pragma once

// A small epoll loop and the few of them a process runs, one per CPU it may use.
//
// Contract:
// - A loop is one thread that waits for many descriptors at once. What it runs (the ready()
//   of a watcher, a posted task, a timer, a soon() task) runs on that thread alone, one at a
//   time, and must never block: every socket it touches is non-blocking.
// - watch(), rewatch(), unwatch(), at(), cancel() and soon() belong to the loop's own thread.
//   post() may be called from any thread; it is the only way in from outside.
// - A watcher stays registered until unwatch() or until its descriptor is closed. Events that
//   the current batch still holds for a watcher that has been unwatched are dropped; what the
//   watcher's owner keeps alive through retire() is destroyed only after the batch, so that an
//   event still in flight never reaches freed memory.
// - The loops end when the last EventLoops reference goes: their threads are joined there, and
//   what is still queued or retired is destroyed on them first. Their descriptors close with
//   them, so a process whose forwarding has stopped holds none.
// - Every loop thread has SIGPIPE blocked, as the engine's other threads do.

#include "platform/unique_fd.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zavrin {

class EventLoop {
public:
    class Watcher {
    public:
        // `events` as epoll reports them (EPOLLIN, EPOLLOUT, EPOLLRDHUP, EPOLLHUP, EPOLLERR).
        virtual void ready(uint32_t events) = 0;

    protected:
        ~Watcher() = default;
    };

    // A registration that changes hands: the descriptor stays watched with this as its watcher,
    // and whoever owns the descriptor now sets `target`, with no call to the system.
    class Relay final : public Watcher {
    public:
        void ready(uint32_t events) override { target->ready(events); }
        Watcher* target = nullptr;
    };

    using Task = std::function<void()>;
    using TimerId = std::multimap<int64_t, Task>::iterator;

    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    bool valid() const { return m_epoll.valid() && m_wake.valid(); }

    // Loop thread only. `events` may carry EPOLLET or EPOLLEXCLUSIVE. False with errno set.
    bool watch(int fd, uint32_t events, Watcher* watcher);
    bool rewatch(int fd, uint32_t events, Watcher* watcher);
    void unwatch(int fd, Watcher* watcher);

    // Runs `task` on the loop thread, after what is posted before it. Any thread.
    void post(Task task);
    // Runs `task` on the loop thread after the current batch of events (loop thread only).
    void soon(Task task);
    // Runs `task` at monotonicMs() `dueMs` or soon after; cancel() before it has run (loop
    // thread only).
    TimerId at(int64_t dueMs, Task task);
    void cancel(TimerId timer);
    TimerId noTimer() { return m_timers.end(); }
    // Keeps `object` alive until the current batch of events is done (loop thread only).
    void retire(std::shared_ptr<void> object);

    // A buffer of at least `size` bytes that the loop's tasks share between their calls (loop
    // thread only): made when first asked for, kept until the loop ends.
    char* scratch(size_t size);

    bool onLoopThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

    // What its owners say the loop carries (sessions and the setups that will become them), so
    // that new work goes where there is least. Any thread.
    int load() const { return m_load.load(std::memory_order_relaxed); }
    void addLoad(int change) { m_load.fetch_add(change, std::memory_order_relaxed); }

    // Starts the thread; false when it could not be started.
    bool start(int index);
    // Ends the thread after what it is running now; what is queued is dropped, on it.
    void finish();

private:
    void run();
    void runBatch(int timeoutMs);
    void runPosted();
    void runTimers();
    int nextTimeoutMs();

    UniqueFd m_epoll;
    UniqueFd m_wake;
    std::thread m_thread;
    std::atomic<bool> m_finishing{false};
    std::atomic<int> m_load{0};

    std::mutex m_postedLock;
    std::vector<Task> m_posted;
    std::vector<Task> m_soon;
    std::multimap<int64_t, Task> m_timers;
    std::vector<std::shared_ptr<void>> m_retired;
    std::unique_ptr<char[]> m_scratch;
    size_t m_scratchSize = 0;
    // Watchers unwatched during the current batch: their remaining events are dropped.
    std::unordered_set<Watcher*> m_gone;
};

// The loops of the process: one per CPU it may use, made by the first acquire() and ended when
// the last reference goes.
class EventLoops {
public:
    // The running loops, or new ones: `count` of them (0: one per usable CPU). Null when not even
    // one loop could be made.
    static std::shared_ptr<EventLoops> acquire(int count = 0);

    ~EventLoops();
    EventLoops(const EventLoops&) = delete;
    EventLoops& operator=(const EventLoops&) = delete;

    size_t size() const { return m_loops.size(); }
    EventLoop& loop(size_t index) { return *m_loops[index]; }
    // The loops in turn, for work that has no loop of its own yet.
    EventLoop& next();
    // The loop with the least load; `preferred` unless another carries at least `margin` less.
    EventLoop& leastLoaded(EventLoop& preferred, int margin);

    // Threads that work for the loops outside them (a host name's lookup) hold one of these
    // while they run, so that the loops outlive them; such a thread must touch nothing of the
    // loops after it has let go.
    class Helper {
    public:
        explicit Helper(EventLoops& loops) : m_loops(&loops) { loops.m_helpers.fetch_add(1); }
        ~Helper() {
            if (m_loops)
                m_loops->m_helpers.fetch_sub(1);
        }
        Helper(Helper&& other) noexcept : m_loops(std::exchange(other.m_loops, nullptr)) {}
        Helper(const Helper&) = delete;
        Helper& operator=(const Helper&) = delete;
        Helper& operator=(Helper&&) = delete;

    private:
        EventLoops* m_loops;
    };

private:
    EventLoops() = default;

    std::vector<std::unique_ptr<EventLoop>> m_loops;
    std::atomic<size_t> m_next{0};
    std::atomic<int> m_helpers{0};
};

} // namespace zavrin
