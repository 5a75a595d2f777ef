#pragma once

#include <string>
#include <vector>

namespace zavrin {

// What the windows ask the shell to open: a program, a script, or a web or mail address.
struct LaunchRequest {
    // A program path (relative ones are taken from `directory`, then from PATH), a ".sh"
    // script, a "mailto:", "http://" or "https://" address, or "explorer.exe" with the address
    // as its parameters.
    std::string file;
    // One text, split at blanks; double quotes group blanks into one argument.
    std::string parameters;
    // Working folder of the started program; empty: the current one.
    std::string directory;
};

// Results as the shell reports them: above 32 is success.
inline constexpr int launchSucceeded = 42;
inline constexpr int launchFileNotFound = 2;
inline constexpr int launchPathNotFound = 3;
inline constexpr int launchAccessDenied = 5;
inline constexpr int launchOutOfMemory = 8;
inline constexpr int launchBadFormat = 11;
inline constexpr int launchNoAssociation = 31;

inline bool launchSucceededWith(int result) {
    return result > 32;
}

class ProgramLauncher {
public:
    virtual ~ProgramLauncher() = default;
    // Starts what `request` names without waiting for it; see the result values above.
    virtual int shellExecute(const LaunchRequest& request) = 0;
};

// Starts programs with posix_spawn in a session of their own (so they outlive this process and
// its terminal), with default signal handling and no inherited descriptors beyond the standard
// three; addresses go to xdg-open. Nothing passes through a shell. A short-lived thread reaps
// each child so that none is left a zombie.
class SystemLauncher final : public ProgramLauncher {
public:
    int shellExecute(const LaunchRequest& request) override;
};

// The parameters text as an argument list: blanks separate, double quotes group (and are
// removed), as a Windows program would split its command line.
std::vector<std::string> splitParameters(const std::string& parameters);

// The argument vector (program first) that `request` starts, and whether PATH is searched.
struct SpawnPlan {
    std::vector<std::string> arguments;
    bool searchPath = false;
};
SpawnPlan planLaunch(const LaunchRequest& request);

} // namespace zavrin
