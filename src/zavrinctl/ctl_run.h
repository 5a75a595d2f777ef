#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace zavrin::ctl {

// Exit codes.
inline constexpr int exitDone = 0;
inline constexpr int exitFailed = 1;
inline constexpr int exitBadInput = 2;
inline constexpr int exitNoProgram = 3;

// Where zavrinctl finds the program: the control socket and the settings file it would use.
struct CtlEnvironment {
    // The default control socket; empty when this user's program can have none.
    std::string socketPath;
    // The key store that names the installed copy, and zavrinctl's own path.
    std::string keyStoreRoot;
    std::string ownPath;
};

// The environment of this process.
CtlEnvironment processEnvironment();

// Runs one command line (the arguments after the program's name); its exit code. Results go to
// `out`, refusals and notices to `err` (with --json, everything goes to `out` as one object).
int runZavrinctl(const std::vector<std::string>& arguments, const CtlEnvironment& environment,
                 std::ostream& out, std::ostream& err);

} // namespace zavrin::ctl
