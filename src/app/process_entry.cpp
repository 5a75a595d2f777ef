#include "app/process_entry.h"

#include "app/command_line.h"
#include "platform/thread_start.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace zavrin {

namespace {

constexpr auto exitPollPeriod = std::chrono::milliseconds(10);

void waitForExitFlag(const ProcessFlags& flags) {
    while (!flags.AppExitFlag.load())
        std::this_thread::sleep_for(exitPollPeriod);
}

} // namespace

void endProcessNow(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

bool startPrimaryThread(ProcessFlags& flags, std::function<void(int)> endProcess) {
    return startThread("zv-primary", [&flags, endProcess = std::move(endProcess)] {
        waitForExitFlag(flags);
        endProcess(0);
    });
}

void runProcessEntry(const std::string& commandLine, ProcessFlags& flags,
                     const ProcessEntryHooks& hooks) {
    if (requestsServiceMode(commandLine)) {
        if (!hooks.runServiceDispatcher) {
            std::fputs("This program was built without service support; \"-service\" is for the "
                       "service manager only.\n",
                       stderr);
            hooks.endProcess(1);
            return;
        }
        // A service that never ran (started by hand, or unable to tell systemd that it runs)
        // is a failed start to systemd, not a clean exit.
        hooks.endProcess(hooks.runServiceDispatcher() ? 0 : 1);
        return;
    }
    if (!startPrimaryThread(flags, hooks.endProcess)) {
        hooks.endProcess(-1);
        return;
    }
    hooks.runStartup();
    // The primary thread ends the process once the flag is set; every road of the start-up
    // routine either sets it or ends the process itself.
    waitForExitFlag(flags);
}

} // namespace zavrin
