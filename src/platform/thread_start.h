#pragma once

#include <functional>

namespace zavrin {

// Starts `body` on a detached thread named `name` (at most 15 characters, shown by debuggers and
// `top -H`). Threads are never joined: they announce themselves through counters. Returns false
// when no thread could be started; `body` is then not run.
bool startThread(const char* name, std::function<void()> body);

} // namespace zavrin
