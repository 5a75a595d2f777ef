#pragma once

#include "app/process_flags.h"

#include <functional>
#include <string>

namespace zavrin {

// Ends the process with `code` at once: the standard streams are flushed, static destructors
// are not run (engine threads may still be using what they would destroy).
[[noreturn]] void endProcessNow(int code);

// Starts the thread that plays the primary thread: it polls AppExitFlag every 10 ms and then
// ends the process with code 0 through `endProcess`. False when no thread could be started.
bool startPrimaryThread(ProcessFlags& flags, std::function<void(int)> endProcess);

// What the process entry runs on the main thread (where Qt wants its windows).
struct ProcessEntryHooks {
    // AppStartup in normal mode.
    std::function<void()> runStartup;
    // The service control dispatcher with the service's main function; returns when the
    // dispatcher has returned, true when the service ran. Empty: this build has no service
    // support.
    std::function<bool()> runServiceDispatcher;
    std::function<void(int)> endProcess = endProcessNow;
};

// The process entry: "-service" (any case) in the command line runs the service dispatcher
// (the process then ends with 0 when the service ran, else with 1, so that systemd sees the
// failure), anything else AppStartup beside the primary thread. Returns only in tests (when
// endProcess returns); the real process ends inside.
void runProcessEntry(const std::string& commandLine, ProcessFlags& flags,
                     const ProcessEntryHooks& hooks);

} // namespace zavrin
