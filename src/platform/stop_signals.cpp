#include "platform/stop_signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace zavrin {

namespace {

// All a handler may touch: lock-free atomics, written before its signal is routed.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// The pipe belongs to the process and is never closed: a handler may write to it at any moment
// until the process ends.
std::atomic<int> pipeReadEnd{-1};
std::atomic<int> pipeWriteEnd{-1};
std::atomic<bool> firstArrived{false};
std::atomic<bool> ending{false};
std::atomic<int> repeatedOf[NSIG];

void restoreDefault(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

extern "C" void onStopSignal(int signal) {
    const int saved = errno;
    const auto repeated = static_cast<RepeatedStopSignal>(repeatedOf[signal].load());
    if (repeated == RepeatedStopSignal::EndsAtOnceWhenEnding && ending.load()) {
        restoreDefault(signal);
        // Blocked while this handler runs, so it is delivered, with the default action, as the
        // handler returns.
        ::raise(signal);
    } else if (!firstArrived.exchange(true) || repeated == RepeatedStopSignal::Queued) {
        const auto number = static_cast<unsigned char>(signal);
        // A full pipe already holds requests enough.
        (void)!::write(pipeWriteEnd.load(), &number, 1);
    }
    errno = saved;
}

bool makePipe() {
    if (pipeReadEnd.load() >= 0)
        return true;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    pipeWriteEnd.store(ends[1]);
    pipeReadEnd.store(ends[0]);
    return true;
}

} // namespace

int routeStopSignals(std::initializer_list<StopSignalRoute> routes) {
    for (const StopSignalRoute& route : routes) {
        if (route.signal <= 0 || route.signal >= NSIG) {
            errno = EINVAL;
            return -1;
        }
    }
    if (!makePipe())
        return -1;
    for (const StopSignalRoute& route : routes) {
        struct sigaction current {};
        if (::sigaction(route.signal, nullptr, &current) != 0)
            return -1;
        // Whoever started the program asked it to ignore this one (nohup, a background job of a
        // script); that stays so.
        if (current.sa_handler == SIG_IGN)
            continue;
        repeatedOf[route.signal].store(static_cast<int>(route.repeated));
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        // Blocking calls on other threads go on instead of failing with EINTR.
        action.sa_flags = SA_RESTART;
        if (::sigaction(route.signal, &action, nullptr) != 0)
            return -1;
    }
    return pipeReadEnd.load();
}

void endAtOnceOnStopSignals() {
    ending.store(true);
}

int takeStopSignal(int readEnd) {
    for (;;) {
        unsigned char number = 0;
        const ssize_t n = ::read(readEnd, &number, 1);
        if (n == 1)
            return number;
        if (n < 0 && errno == EINTR)
            continue;
        return 0;
    }
}

int waitForStopSignal(int readEnd) {
    for (;;) {
        if (const int signal = takeStopSignal(readEnd))
            return signal;
        pollfd readable{readEnd, POLLIN, 0};
        if (::poll(&readable, 1, -1) < 0 && errno != EINTR)
            return 0;
        if (readable.revents & (POLLERR | POLLNVAL))
            return 0;
    }
}

void endBySignal(int signal) {
    restoreDefault(signal);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    // A signal whose default is not to end the process.
    ::_exit(128 + signal);
}

} // namespace zavrin
