#include "engine/engine_thread.h"

#include "engine/forwarding_operation.h"
#include "engine/poll_until.h"
#include "platform/thread_start.h"

#include <malloc.h>

namespace zavrin {

namespace {

// Most malloc arenas of the process. Every TCP setup thread goes on as a pump of its session,
// so nearly every engine thread allocates a little, once; by default glibc would then spread
// them over up to eight arenas per core, each with pages of its own (about 1.4 KiB more per idle
// session with 500 of them). The engine's threads allocate only at a session's start and end,
// where a few arenas give no contention worth measuring.
constexpr int mallocArenas = 4;

void limitMallocArenas() {
    static const bool limited = mallopt(M_ARENA_MAX, mallocArenas) == 1;
    (void)limited;
}

void lowerThreadCounts(ForwardingOperation& operation) {
    EngineCounters* counters = operation.refs.counters;
    operation.threadCount.fetch_sub(1);
    counters->threadCount.fetch_sub(1);
}

} // namespace

bool startEngineThread(ForwardingOperation& operation, const char* name, ThreadBody& body) {
    limitMallocArenas();
    operation.refs.counters->threadCount.fetch_add(1);
    operation.threadCount.fetch_add(1);
    if (startThread(name, body))
        return true;
    lowerThreadCounts(operation);
    return false;
}

bool startEngineThread(ForwardingOperation& operation, const char* name, ThreadBody&& body) {
    return startEngineThread(operation, name, body);
}

std::optional<ThreadCountHold> countEngineTask(ForwardingOperation& operation, const char* name) {
    if (ThreadStartRefusal::refuses(name))
        return std::nullopt;
    operation.refs.counters->threadCount.fetch_add(1);
    operation.threadCount.fetch_add(1);
    return std::optional<ThreadCountHold>(std::in_place, operation);
}

void ThreadCountHold::release() {
    if (m_operation)
        lowerThreadCounts(*std::exchange(m_operation, nullptr));
}

void listenerFailed(ForwardingOperation& operation, ThreadCountHold& counted, int error) {
    operation.startError.store(error);
    counted.release();
    operation.running.store(false);
    operation.starting.store(false);
}

void listenerEnded(ForwardingOperation& operation, ThreadCountHold& counted) {
    pollUntil([&operation] { return operation.threadCount.load() <= 1; });
    operation.listenSocket.close();
    counted.release();
    operation.running.store(false);
}

} // namespace zavrin
