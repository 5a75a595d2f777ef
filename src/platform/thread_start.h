#pragma once

#include <cstddef>
#include <functional>

namespace zavrin {

// Starts `body` on a detached thread named `name` (at most 15 characters, shown by debuggers and
// `top -H`). Threads are never joined: they announce themselves through counters. Returns false
// when no thread could be started; `body` is then not run.
//
// A thread whose body has ended parks for a few seconds and runs the next started body, so a
// start is usually a hand-over rather than a new thread; each body runs under its own name.
bool startThread(const char* name, std::function<void()> body);

// Threads waiting for a body right now; for tests and diagnostics.
size_t parkedThreadCount();

} // namespace zavrin
