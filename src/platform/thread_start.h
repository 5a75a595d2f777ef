#pragma once

#include "platform/thread_body.h"

#include <cstddef>
#include <string>

namespace zavrin {

// Starts `body` on a detached thread named `name` (at most 15 characters, shown by debuggers and
// `top -H`). Threads are never joined: they announce themselves through counters. Takes `body` on
// success; false when no thread could be started, with `body` left to the caller as it was (not
// run), so that what it owns can be used for the refusal.
//
// A thread whose body has ended parks for a few seconds and runs the next started body, so a
// start is usually a hand-over rather than a new thread; each body runs under its own name.
//
// Every thread started here has SIGPIPE blocked: a write into a connection or pipe whose reader
// has gone fails with EPIPE instead of ending the process.
bool startThread(const char* name, ThreadBody& body);
// For callers that want nothing back: a body that could not start is destroyed here.
bool startThread(const char* name, ThreadBody&& body);

// Renames the calling thread (a body that goes on as something else); cut as startThread cuts.
void setThreadName(const char* name);

// Threads waiting for a body right now; for tests and diagnostics.
size_t parkedThreadCount();

// For tests: while one exists, starts of bodies named `name` fail as when the system has no
// thread to spare, after the first `letThrough` of them have started.
class ThreadStartRefusal {
public:
    explicit ThreadStartRefusal(std::string name, int letThrough = 0);
    ~ThreadStartRefusal();
    ThreadStartRefusal(const ThreadStartRefusal&) = delete;
    ThreadStartRefusal& operator=(const ThreadStartRefusal&) = delete;

    // Whether a start of `name` is refused now; counts the ones let through.
    static bool refuses(const char* name);

private:
    std::string m_name;
    int m_letThrough;
};

} // namespace zavrin
