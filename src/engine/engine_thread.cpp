#include "engine/engine_thread.h"

#include "engine/forwarding_operation.h"
#include "engine/poll_until.h"
#include "platform/thread_start.h"

namespace zavrin {

bool startEngineThread(ForwardingOperation& operation, const char* name, ThreadBody& body) {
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

void lowerThreadCounts(ForwardingOperation& operation) {
    EngineCounters* counters = operation.refs.counters;
    operation.threadCount.fetch_sub(1);
    counters->threadCount.fetch_sub(1);
}

void listenerFailed(ForwardingOperation& operation) {
    lowerThreadCounts(operation);
    operation.running.store(false);
    operation.starting.store(false);
}

void listenerEnded(ForwardingOperation& operation) {
    pollUntil([&operation] { return operation.threadCount.load() <= 1; });
    operation.listenSocket.close();
    lowerThreadCounts(operation);
    operation.running.store(false);
}

} // namespace zavrin
