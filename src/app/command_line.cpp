#include "app/command_line.h"

#include <cctype>

namespace zavrin {

std::string lowerCased(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

CommandLineOptions parseCommandLine(const std::string& commandLine) {
    CommandLineOptions options;
    if (commandLine.empty())
        return options;
    const std::string text = lowerCased(commandLine);
    const auto has = [&text](const char* option) { return text.find(option) != std::string::npos; };
    struct Option {
        const char* text;
        bool CommandLineOptions::*flag;
    };
    // In this order: "deutsch" comes after "english", so it wins when both are given.
    static constexpr Option known[] = {
        {"noinstall", &CommandLineOptions::noInstall},
        {"uninstall", &CommandLineOptions::uninstall},
        {"english", &CommandLineOptions::english},
        {"deutsch", &CommandLineOptions::german},
        {"start_minimized", &CommandLineOptions::startMinimized},
        {"-service", &CommandLineOptions::service},
    };
    for (const Option& option : known)
        if (has(option.text)) {
            options.*option.flag = true;
            options.knownOptionSeen = true;
        }
    if (has("?") || has("help"))
        options.usageRequested = true;
    else if (!options.knownOptionSeen)
        options.hintRequested = true;
    return options;
}

std::string joinArguments(int argc, const char* const* argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += ' ';
        line += argv[i];
    }
    return line;
}

bool requestsServiceMode(const std::string& commandLine) {
    return lowerCased(commandLine).find("-service") != std::string::npos;
}

} // namespace zavrin
