#include "platform/thread_start.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <linux/futex.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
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

// Sleeps while `word` holds `expected`, until `deadline` (steady clock) if one is given. Any
// return may be spurious: the caller looks at the word again.
void futexWait(std::atomic<uint32_t>& word, uint32_t expected, const timespec* deadline) {
    // The bitset form takes an absolute time on CLOCK_MONOTONIC, the steady clock's.
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_BITSET_PRIVATE, expected,
            deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void futexWake(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
            0);
}

// One thread's mailbox, made once per thread. A starter hands it a body and wakes it through
// its own word, so the woken thread touches no shared lock on its way to the body. Shared so
// that the starter can still wake the thread after letting go of the lock.
struct Parked {
    enum : uint32_t {
        Waiting, // parked, nothing for it yet
        Handed,  // `next` holds its body
        Oldest,  // it has become the oldest parked thread and must keep the time
    };
    std::atomic<uint32_t> word{Waiting};
    std::unique_ptr<ThreadStart> next;
    std::chrono::steady_clock::time_point parkedAt;
};

// Threads that have finished a body and wait for another. Process-wide by nature: any thread
// start may hand its body to any parked thread.
//
// The most recently parked thread gets the next body, so the oldest parked thread is the first
// to have waited the park time, and it alone waits with a timer: the others sleep until they are
// handed a body or become the oldest, which costs them no timer on every park.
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
            parked->word.store(Parked::Handed, std::memory_order_release);
        }
        futexWake(parked->word);
        return true;
    }

    // Waits for the next body; null when none came within the park time.
    std::unique_ptr<ThreadStart> park(const std::shared_ptr<Parked>& parked) {
        bool oldest;
        {
            std::lock_guard lock(m_lock);
            if (m_parked.size() >= maxParked)
                return nullptr;
            parked->word.store(Parked::Waiting, std::memory_order_relaxed);
            parked->parkedAt = std::chrono::steady_clock::now();
            m_parked.push_back(parked);
            oldest = m_parked.size() == 1;
        }
        for (;;) {
            timespec deadline{};
            if (oldest)
                deadline = monotonicTimespec(parked->parkedAt + parkTime);
            futexWait(parked->word, Parked::Waiting, oldest ? &deadline : nullptr);
            const uint32_t word = parked->word.load(std::memory_order_acquire);
            if (word == Parked::Handed)
                return std::move(parked->next);
            if (word == Parked::Oldest) {
                std::lock_guard lock(m_lock);
                // Handed a body meanwhile: the next look finds it.
                if (parked->word.load(std::memory_order_relaxed) == Parked::Oldest)
                    parked->word.store(Parked::Waiting, std::memory_order_relaxed);
                oldest = true;
                continue;
            }
            if (oldest && std::chrono::steady_clock::now() >= parked->parkedAt + parkTime &&
                retire(parked))
                return nullptr;
        }
    }

    size_t parkedCount() {
        std::lock_guard lock(m_lock);
        return m_parked.size();
    }

private:
    static timespec monotonicTimespec(std::chrono::steady_clock::time_point at) {
        const auto since = at.time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        return timespec{
            static_cast<time_t>(seconds.count()),
            static_cast<long>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count())};
    }

    // Leaves the park for good unless a body came first; the next oldest takes over the time.
    bool retire(const std::shared_ptr<Parked>& parked) {
        std::shared_ptr<Parked> nextOldest;
        {
            std::lock_guard lock(m_lock);
            if (parked->word.load(std::memory_order_relaxed) == Parked::Handed)
                return false;
            std::erase(m_parked, parked);
            if (!m_parked.empty()) {
                nextOldest = m_parked.front();
                nextOldest->word.store(Parked::Oldest, std::memory_order_relaxed);
            }
        }
        if (nextOldest)
            futexWake(nextOldest->word);
        return true;
    }

    std::mutex m_lock;
    std::vector<std::shared_ptr<Parked>> m_parked; // oldest first
};

// Never destroyed: parked threads may still wait on it while the process ends.
ThreadPark& threadPark() {
    static ThreadPark* park = new ThreadPark;
    return *park;
}

// What the kernel calls this thread, as far as we set it; a name is set only when it changes.
thread_local char currentName[16] = {};

void nameThread(const char* name) {
    if (std::strncmp(currentName, name, sizeof currentName - 1) == 0)
        return;
    std::strncpy(currentName, name, sizeof currentName - 1);
    pthread_setname_np(pthread_self(), currentName);
}

void runBody(std::unique_ptr<ThreadStart> start) {
    nameThread(start->name.c_str());
    start->body();
    // The body's captured state goes now, not when the next body arrives.
    start.reset();
}

void* runThread(void* argument) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
    // Once per thread rather than around every call that may meet a closed peer.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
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
    nameThread(name);
}

size_t parkedThreadCount() {
    return threadPark().parkedCount();
}

} // namespace zavrin
