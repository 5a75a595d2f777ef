#pragma once

#include "platform/thread_body.h"

#include <optional>
#include <utility>

namespace zavrin {

struct ForwardingOperation;

// Starts one engine thread of `operation`. The application's and the operation's thread counts
// are raised here, before the thread exists, so that a stop waiting for them to reach 0 can never
// slip in between a start and the thread's first step. The body lowers them with
// a ThreadCountHold, released as its last touch of the operation. Takes `body` on success; false
// when no thread could be started, with the counts restored and `body` left to the caller as it
// was.
bool startEngineThread(ForwardingOperation& operation, const char* name, ThreadBody& body);
bool startEngineThread(ForwardingOperation& operation, const char* name, ThreadBody&& body);

// The counts startEngineThread() raised for the thread that runs the body: the body takes them
// over first thing, and they go down when the hold is released or ends, whichever way the body
// leaves. A setup thread hands its hold on to the pump it becomes.
class ThreadCountHold {
public:
    explicit ThreadCountHold(ForwardingOperation& operation) : m_operation(&operation) {}
    ~ThreadCountHold() { release(); }
    ThreadCountHold(ThreadCountHold&& other) noexcept
        : m_operation(std::exchange(other.m_operation, nullptr)) {}
    ThreadCountHold& operator=(ThreadCountHold&&) = delete;
    ThreadCountHold(const ThreadCountHold&) = delete;
    ThreadCountHold& operator=(const ThreadCountHold&) = delete;

    // Lowers the counts now; nothing when they have been lowered already.
    void release();

private:
    ForwardingOperation* m_operation = nullptr;
};

// Counts a task of an event loop that stands for one of the operation's threads (a listener, a
// setup, a relay pump) as that thread: raised here, before the task exists, and lowered when the
// returned hold is released. Refused, with nothing raised, where a thread of that name could not
// be started (ThreadStartRefusal).
std::optional<ThreadCountHold> countEngineTask(ForwardingOperation& operation, const char* name);

// The last steps of a listener thread whose socket could not be opened: start learns that the
// operation did not start.
void listenerFailed(ForwardingOperation& operation, ThreadCountHold& counted, int error);

// The last steps of a listener thread whose loop has ended. Its own thread count stays raised
// until every other thread of the operation is gone, so that `running` turns false only when
// nothing of the operation runs any more, even when the listener ended without a stop; then
// nobody uses the listening socket any more and it is closed (if it is still open), which frees
// the port for a restart.
void listenerEnded(ForwardingOperation& operation, ThreadCountHold& counted);

} // namespace zavrin
