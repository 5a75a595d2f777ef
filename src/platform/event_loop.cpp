#include "platform/event_loop.h"

#include "platform/clock.h"
#include "platform/cpu_allowance.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <pthread.h>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace zavrin {

namespace {

// Events taken per wait: enough that a busy loop serves many sockets per wake-up.
constexpr int batchSize = 128;

// The wake-up descriptor's events are told apart from watchers' by this tag.
void* const wakeTag = nullptr;

void blockSigpipe() {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
}

} // namespace

EventLoop::EventLoop()
    : m_epoll(::epoll_create1(EPOLL_CLOEXEC)), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!valid())
        return;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = wakeTag;
    if (::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, m_wake.get(), &event) != 0)
        m_wake.reset();
}

EventLoop::~EventLoop() {
    finish();
}

bool EventLoop::watch(int fd, uint32_t events, Watcher* watcher) {
    epoll_event event{};
    event.events = events;
    event.data.ptr = watcher;
    m_gone.erase(watcher);
    return ::epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, fd, &event) == 0;
}

bool EventLoop::rewatch(int fd, uint32_t events, Watcher* watcher) {
    epoll_event event{};
    event.events = events;
    event.data.ptr = watcher;
    return ::epoll_ctl(m_epoll.get(), EPOLL_CTL_MOD, fd, &event) == 0;
}

void EventLoop::unwatch(int fd, Watcher* watcher) {
    if (fd >= 0)
        ::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
    m_gone.insert(watcher);
}

void EventLoop::post(Task task) {
    std::lock_guard lock(m_postedLock);
    const bool wasEmpty = m_posted.empty();
    m_posted.push_back(std::move(task));
    // Under the lock: once the task has run, its poster may let the loop end at any moment.
    if (wasEmpty) {
        const uint64_t one = 1;
        (void)!::write(m_wake.get(), &one, sizeof one);
    }
}

void EventLoop::soon(Task task) {
    m_soon.push_back(std::move(task));
}

EventLoop::TimerId EventLoop::at(int64_t dueMs, Task task) {
    return m_timers.emplace(dueMs, std::move(task));
}

void EventLoop::cancel(TimerId timer) {
    if (timer != m_timers.end())
        m_timers.erase(timer);
}

void EventLoop::retire(std::shared_ptr<void> object) {
    m_retired.push_back(std::move(object));
}

char* EventLoop::scratch(size_t size) {
    if (size > m_scratchSize) {
        // Not zero-filled: only the pages a receive writes become resident.
        m_scratch.reset(new char[size]);
        m_scratchSize = size;
    }
    return m_scratch.get();
}

bool EventLoop::start(int index) {
    if (!valid())
        return false;
    try {
        m_thread = std::thread([this, index] {
            blockSigpipe();
            const std::string name = "zv-loop-" + std::to_string(index);
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            run();
        });
    } catch (...) {
        return false;
    }
    return true;
}

void EventLoop::finish() {
    if (!m_thread.joinable())
        return;
    m_finishing.store(true);
    post([] {});
    m_thread.join();
}

int EventLoop::nextTimeoutMs() {
    if (!m_soon.empty())
        return 0;
    if (m_timers.empty())
        return -1;
    const int64_t left = m_timers.begin()->first - monotonicMs();
    return static_cast<int>(std::clamp<int64_t>(left, 0, 60000));
}

void EventLoop::run() {
    while (!m_finishing.load()) {
        runBatch(nextTimeoutMs());
        runTimers();
        // Soon tasks may add more soon tasks; those wait for the next batch.
        std::vector<Task> soon;
        soon.swap(m_soon);
        for (Task& task : soon)
            task();
        m_retired.clear();
        m_gone.clear();
    }
    // What is left goes on this thread, where its owners expect it.
    std::vector<Task> posted;
    {
        std::lock_guard lock(m_postedLock);
        posted.swap(m_posted);
    }
    posted.clear();
    m_soon.clear();
    m_timers.clear();
    m_retired.clear();
}

void EventLoop::runBatch(int timeoutMs) {
    epoll_event events[batchSize];
    const int ready = ::epoll_wait(m_epoll.get(), events, batchSize, timeoutMs);
    for (int i = 0; i < ready; ++i) {
        auto* watcher = static_cast<Watcher*>(events[i].data.ptr);
        if (watcher == wakeTag) {
            uint64_t count = 0;
            (void)!::read(m_wake.get(), &count, sizeof count);
            runPosted();
            continue;
        }
        if (!m_gone.contains(watcher))
            watcher->ready(events[i].events);
    }
}

void EventLoop::runPosted() {
    std::vector<Task> posted;
    {
        std::lock_guard lock(m_postedLock);
        posted.swap(m_posted);
    }
    for (Task& task : posted)
        task();
}

void EventLoop::runTimers() {
    if (m_timers.empty())
        return;
    const int64_t now = monotonicMs();
    while (!m_timers.empty() && m_timers.begin()->first <= now) {
        Task task = std::move(m_timers.begin()->second);
        m_timers.erase(m_timers.begin());
        task();
    }
}

namespace {

// The process's loops while any operation uses them. Process-wide by nature, like the CPUs
// they share; weak, so that the last user's release ends them.
struct LoopRegistry {
    std::mutex lock;
    std::weak_ptr<EventLoops> loops;
};

LoopRegistry& loopRegistry() {
    static LoopRegistry* registry = new LoopRegistry;
    return *registry;
}

} // namespace

std::shared_ptr<EventLoops> EventLoops::acquire(int count) {
    LoopRegistry& registry = loopRegistry();
    std::lock_guard lock(registry.lock);
    if (std::shared_ptr<EventLoops> running = registry.loops.lock())
        return running;
    std::shared_ptr<EventLoops> loops(new EventLoops);
    const int wanted = count > 0 ? count : usableCpuCount();
    for (int i = 0; i < wanted; ++i) {
        auto loop = std::make_unique<EventLoop>();
        if (!loop->start(i))
            break;
        loops->m_loops.push_back(std::move(loop));
    }
    if (loops->m_loops.empty())
        return nullptr;
    registry.loops = loops;
    return loops;
}

EventLoops::~EventLoops() {
    // A lookup thread may still be on its way out of a post.
    while (m_helpers.load() > 0)
        sleepMs(1);
    for (std::unique_ptr<EventLoop>& loop : m_loops)
        loop->finish();
}

EventLoop& EventLoops::leastLoaded(EventLoop& preferred, int margin) {
    EventLoop* least = &preferred;
    for (const std::unique_ptr<EventLoop>& loop : m_loops)
        if (loop->load() < least->load())
            least = loop.get();
    return least->load() + margin <= preferred.load() ? *least : preferred;
}

EventLoop& EventLoops::next() {
    return *m_loops[m_next.fetch_add(1, std::memory_order_relaxed) % m_loops.size()];
}

} // namespace zavrin
