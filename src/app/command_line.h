#pragma once

#include <string>

namespace zavrin {

// What the start-up routine reads from its command line. Options are found as substrings of the
// lower-cased text, so letter case does not matter and the leading "-" is optional (except for
// "-service").
struct CommandLineOptions {
    bool noInstall = false;
    bool uninstall = false;
    bool english = false;
    bool german = false;
    bool startMinimized = false;
    bool service = false;
    // At least one of the options above was found.
    bool knownOptionSeen = false;
    // "?" or "help": the usage message wins over everything else.
    bool usageRequested = false;
    // A non-empty command line without any known option: the hint message.
    bool hintRequested = false;
};

CommandLineOptions parseCommandLine(const std::string& commandLine);

// The program's arguments without its own path, joined by single blanks: what the other
// platform hands a program after its name.
std::string joinArguments(int argc, const char* const* argv);

// The process entry's own test for service mode.
bool requestsServiceMode(const std::string& commandLine);

std::string lowerCased(std::string text);

} // namespace zavrin
