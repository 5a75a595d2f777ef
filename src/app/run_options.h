#pragma once

namespace zavrin {

// How the program runs: the desktop program of a person, or inside the system's service.
enum class RunMode { Desktop, Service };

// Whether the command line asked the main window to minimize itself once it has opened.
enum class StartMinimized { No, Yes };

} // namespace zavrin
