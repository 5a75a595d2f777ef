#pragma once

#include <functional>

namespace zavrin {

struct ForwardingOperation;

// Starts one engine thread of `operation`. The application's and the operation's thread counts
// are raised here, before the thread exists, so that a stop waiting for them to reach 0 can never
// slip in between a start and the thread's first step. The body lowers them with
// lowerThreadCounts() as its last touch of the operation. False (counts restored) when no thread
// could be started.
bool startEngineThread(ForwardingOperation& operation, const char* name,
                       std::function<void()> body);

void lowerThreadCounts(ForwardingOperation& operation);

} // namespace zavrin
