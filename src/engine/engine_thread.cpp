#include "engine/engine_thread.h"

#include "engine/forwarding_operation.h"
#include "platform/thread_start.h"

namespace zavrin {

bool startEngineThread(ForwardingOperation& operation, const char* name,
                       std::function<void()> body) {
    operation.refs.counters->threadCount.fetch_add(1);
    operation.threadCount.fetch_add(1);
    if (startThread(name, std::move(body)))
        return true;
    lowerThreadCounts(operation);
    return false;
}

void lowerThreadCounts(ForwardingOperation& operation) {
    EngineCounters* counters = operation.refs.counters;
    operation.threadCount.fetch_sub(1);
    counters->threadCount.fetch_sub(1);
}

} // namespace zavrin
