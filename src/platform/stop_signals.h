#pragma once

#include <initializer_list>

namespace zavrin {

// What a routed signal does after the first one of them, which arrives on the pipe (unless the
// program is already ending: see endAtOnceOnStopSignals).
enum class RepeatedStopSignal {
    // Arrives on the pipe like the first.
    Queued,
    // Dropped while the first waits to be carried out (a burst: `timeout` and a process group
    // send the same signal twice); once the program is ending, it ends the process at once with
    // the signal's default action: the way out of an end that hangs.
    EndsAtOnceWhenEnding,
    // Dropped: it only repeats a request (a closing terminal and a logout send SIGHUP right
    // behind another signal).
    Ignored,
};

struct StopSignalRoute {
    int signal;
    RepeatedStopSignal repeated;
};

// Routes the signals that ask the program to end into one process-wide pipe. A signal handler
// may call almost nothing, so it only writes the signal's number as one byte; the program reads
// the pipe where it is free to act (an event loop, a thread of its own). A later call adds
// routes to the same pipe.
//
// Returns the pipe's read end (non-blocking, close-on-exec; it lives as long as the process),
// or -1 with errno set when the pipe or a handler could not be set up.
int routeStopSignals(std::initializer_list<StopSignalRoute> routes);

// The program has begun to end: from now on every signal routed as EndsAtOnceWhenEnding ends the
// process at once, even the first.
void endAtOnceOnStopSignals();

// The next signal waiting on the pipe; 0 when none waits. Never blocks.
int takeStopSignal(int readEnd);

// Waits for the next signal on the pipe; 0 when the pipe failed.
int waitForStopSignal(int readEnd);

// Ends the process as `signal` ends it by default, so that the parent sees it killed by that
// signal (a shell reports 128 + its number and stops a script on SIGINT).
[[noreturn]] void endBySignal(int signal);

} // namespace zavrin
