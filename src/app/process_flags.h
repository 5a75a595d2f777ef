#pragma once

#include <atomic>

class QObject;

namespace zavrin {

// The process-wide flags: one writer each, polled without locks.
struct ProcessFlags {
    // Set when the application is to end; the primary thread polls it and ends the process.
    std::atomic<bool> AppExitFlag{false};
    // Set by the service stop control before it closes the main window.
    std::atomic<bool> ServiceStopFlag{false};
    // The main window once it has initialised (without a display: the run that stands for it,
    // whose close() is the window's); read by the service stop control.
    std::atomic<QObject*> MainWindowHandle{nullptr};
};

// The one instance of the process, created by main().
ProcessFlags& processFlags();

} // namespace zavrin
