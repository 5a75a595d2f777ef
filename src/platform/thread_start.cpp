#include "platform/thread_start.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

namespace zavrin {

namespace {

// Engine threads keep their relay buffers on the heap and have shallow call chains; glibc's
// resolver sizes its stack use from the thread's stack. Sanitizers need far more room.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t threadStackSize = size_t{1024} * 1024;
#else
constexpr size_t threadStackSize = size_t{128} * 1024;
#endif

// A thread whose body has ended waits this long for the next one before it ends itself, so a
// burst of short sessions reuses threads while an idle program keeps none.
constexpr auto parkTime = std::chrono::seconds(5);
// More idle threads than this are not worth their stacks.
constexpr size_t maxParked = 512;

struct ThreadStart {
    std::string name;
    ThreadBody body;
};

// One parked thread's mailbox, made once per thread. Shared so that a starter can wake the
// thread after letting go of the lock: the woken thread then finds the lock free instead of
// blocking on it at once.
struct Parked {
    std::condition_variable wake;
    std::unique_ptr<ThreadStart> next;
};

// Threads that have finished a body and wait for another. Process-wide by nature: any thread
// start may hand its body to any parked thread.
class ThreadPark {
public:
    // Hands `start` to a parked thread; false (start untouched) when none is waiting.
    bool handOver(std::unique_ptr<ThreadStart>& start) {
        std::shared_ptr<Parked> parked;
        {
            std::lock_guard lock(m_lock);
            if (m_parked.empty())
                return false;
            parked = std::move(m_parked.back()); // the most recent one has the warmest stack
            m_parked.pop_back();
            parked->next = std::move(start);
        }
        parked->wake.notify_one();
        return true;
    }

    // Waits for the next body; null when none came within the park time.
    std::unique_ptr<ThreadStart> park(const std::shared_ptr<Parked>& parked) {
        std::unique_lock lock(m_lock);
        if (m_parked.size() >= maxParked)
            return nullptr;
        m_parked.push_back(parked);
        const auto deadline = std::chrono::steady_clock::now() + parkTime;
        while (!parked->next) {
            if (parked->wake.wait_until(lock, deadline) == std::cv_status::timeout &&
                !parked->next) {
                std::erase(m_parked, parked);
                return nullptr;
            }
        }
        return std::move(parked->next);
    }

    size_t parkedCount() {
        std::lock_guard lock(m_lock);
        return m_parked.size();
    }

private:
    std::mutex m_lock;
    std::vector<std::shared_ptr<Parked>> m_parked;
};

// Never destroyed: parked threads may still wait on it while the process ends.
ThreadPark& threadPark() {
    static ThreadPark* park = new ThreadPark;
    return *park;
}

void runBody(std::unique_ptr<ThreadStart> start) {
    pthread_setname_np(pthread_self(), start->name.c_str());
    start->body();
    // The body's captured state goes now, not when the next body arrives.
    start.reset();
}

void* runThread(void* argument) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
    std::shared_ptr<Parked> mailbox;
    while (start) {
        runBody(std::move(start));
        if (!mailbox)
            mailbox = std::make_shared<Parked>();
        start = threadPark().park(mailbox);
    }
    return nullptr;
}

bool createThread(std::unique_ptr<ThreadStart>& start) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, threadStackSize);
    pthread_t thread;
    int rc = pthread_create(&thread, &attributes, runThread, start.get());
    pthread_attr_destroy(&attributes);
    if (rc != 0)
        return false;
    (void)start.release(); // the new thread owns it
    return true;
}

// The refusals that tests have set up; checked under their lock only while there are any.
struct Refusals {
    std::mutex lock;
    std::vector<ThreadStartRefusal*> active;
    std::atomic<int> count{0};
};

Refusals& refusals() {
    static Refusals* instance = new Refusals;
    return *instance;
}

} // namespace

ThreadStartRefusal::ThreadStartRefusal(std::string name, int letThrough)
    : m_name(std::move(name)), m_letThrough(letThrough) {
    Refusals& all = refusals();
    std::lock_guard lock(all.lock);
    all.active.push_back(this);
    all.count.fetch_add(1);
}

ThreadStartRefusal::~ThreadStartRefusal() {
    Refusals& all = refusals();
    std::lock_guard lock(all.lock);
    std::erase(all.active, this);
    all.count.fetch_sub(1);
}

bool ThreadStartRefusal::refuses(const char* name) {
    Refusals& all = refusals();
    if (all.count.load() == 0)
        return false;
    std::lock_guard lock(all.lock);
    for (ThreadStartRefusal* refusal : all.active) {
        if (refusal->m_name != name)
            continue;
        if (refusal->m_letThrough == 0)
            return true;
        --refusal->m_letThrough;
        return false;
    }
    return false;
}

bool startThread(const char* name, ThreadBody& body) {
    if (ThreadStartRefusal::refuses(name))
        return false;
    auto start = std::make_unique<ThreadStart>();
    start->name = std::string(name).substr(0, 15);
    start->body = std::move(body);
    if (threadPark().handOver(start) || createThread(start))
        return true;
    body = std::move(start->body);
    return false;
}

bool startThread(const char* name, ThreadBody&& body) {
    return startThread(name, body);
}

void setThreadName(const char* name) {
    pthread_setname_np(pthread_self(), std::string(name).substr(0, 15).c_str());
}

size_t parkedThreadCount() {
    return threadPark().parkedCount();
}

} // namespace zavrin
