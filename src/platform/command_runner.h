#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zavrin {

// Runs a program (found on PATH when the name has no "/") with exactly these arguments, the
// program first, and waits for it. Nothing passes through a shell, so an argument is never
// interpreted. Returns the exit status, 128 + the signal number when it was killed, or -1 when
// it could not be started.
int runCommand(const std::vector<std::string>& arguments);

// The same call as a value, so that tests can see what would be run instead of running it.
using CommandRunner = std::function<int(const std::vector<std::string>& arguments)>;

} // namespace zavrin
