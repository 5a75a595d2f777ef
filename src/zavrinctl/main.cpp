// zavrinctl: the program's operation commands without a window, for the running program through
// its control socket or for a settings file.
#include "zavrinctl/ctl_run.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const int code = zavrin::ctl::runZavrinctl(arguments, zavrin::ctl::processEnvironment(),
                                               std::cout, std::cerr);
    std::cout.flush();
    return code;
}
