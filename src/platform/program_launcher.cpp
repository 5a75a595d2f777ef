#include "platform/program_launcher.h"

#include "platform/spawn_signals.h"
#include "platform/thread_start.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <string_view>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zavrin {

namespace {

std::string lowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && lowerCase(text.substr(0, prefix.size())) == prefix;
}

bool endsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           lowerCase(text.substr(text.size() - suffix.size())) == suffix;
}

bool isAddress(std::string_view file) {
    for (std::string_view scheme : {"mailto:", "http://", "https://", "ftp://", "file://"})
        if (startsWithNoCase(file, scheme))
            return true;
    return false;
}

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// A bare name is looked for in the working folder first, as the shell does, then on PATH.
std::string resolveProgram(const std::string& file, const std::string& directory,
                           bool& searchPath) {
    searchPath = false;
    if (file.find('/') != std::string::npos)
        return file;
    // One separator between folder and name, whether or not the folder ends in one: the path
    // becomes the program's argv[0].
    std::string local =
        (std::filesystem::path(directory.empty() ? std::string(".") : directory) / file).string();
    if (exists(local))
        return local;
    searchPath = true;
    return file;
}

int resultFor(int error, bool address) {
    switch (error) {
    case 0:
        return launchSucceeded;
    case ENOENT:
        return address ? launchNoAssociation : launchFileNotFound;
    case ENOTDIR:
        return launchPathNotFound;
    case EACCES:
    case EPERM:
        return launchAccessDenied;
    case ENOMEM:
    case EAGAIN:
        return launchOutOfMemory;
    case ENOEXEC:
        return launchBadFormat;
    default:
        return launchNoAssociation;
    }
}

// Owns the spawn attribute objects for the duration of one launch.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    bool ready = false;

    explicit SpawnSetup(const std::string& directory) {
        if (posix_spawn_file_actions_init(&actions) != 0)
            return;
        if (posix_spawnattr_init(&attributes) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return;
        }
        ready = true;
        // Descriptors without close-on-exec (sockets, log files) must not leak into a program
        // that outlives us.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        if (!directory.empty())
            posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
        resetSpawnSignals(attributes, POSIX_SPAWN_SETSID);
    }
    ~SpawnSetup() {
        if (!ready)
            return;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

} // namespace

std::vector<std::string> splitParameters(const std::string& parameters) {
    std::vector<std::string> arguments;
    std::string current;
    bool inQuotes = false;
    bool hasArgument = false;
    for (const char c : parameters) {
        if (c == '"') {
            inQuotes = !inQuotes;
            hasArgument = true;
        } else if ((c == ' ' || c == '\t') && !inQuotes) {
            if (hasArgument)
                arguments.push_back(std::move(current));
            current.clear();
            hasArgument = false;
        } else {
            current += c;
            hasArgument = true;
        }
    }
    if (hasArgument)
        arguments.push_back(std::move(current));
    return arguments;
}

SpawnPlan planLaunch(const LaunchRequest& request) {
    SpawnPlan plan;
    const std::vector<std::string> parameters = splitParameters(request.parameters);
    const std::string lowerFile = lowerCase(request.file);
    if (lowerFile == "explorer.exe") {
        // The file manager of the other platform opens whatever it is handed: so does xdg-open.
        plan.searchPath = true;
        plan.arguments = {"xdg-open"};
        if (parameters.empty())
            plan.arguments.push_back(request.directory.empty() ? "." : request.directory);
        else
            plan.arguments.push_back(parameters.front());
        return plan;
    }
    if (isAddress(request.file)) {
        plan.searchPath = true;
        plan.arguments = {"xdg-open", request.file};
        return plan;
    }
    bool searchPath = false;
    const std::string program = resolveProgram(request.file, request.directory, searchPath);
    if (endsWithNoCase(request.file, ".sh")) {
        plan.arguments = {"/bin/sh", program};
    } else {
        plan.searchPath = searchPath;
        plan.arguments = {program};
    }
    plan.arguments.insert(plan.arguments.end(), parameters.begin(), parameters.end());
    return plan;
}

int SystemLauncher::shellExecute(const LaunchRequest& request) {
    if (request.file.empty())
        return launchFileNotFound;
    const SpawnPlan plan = planLaunch(request);
    const bool address = plan.arguments.front() == "xdg-open";
    std::vector<char*> argv;
    for (const std::string& argument : plan.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    SpawnSetup setup(request.directory);
    if (!setup.ready)
        return launchOutOfMemory;
    pid_t child = -1;
    const int error =
        plan.searchPath
            ? posix_spawnp(&child, argv[0], &setup.actions, &setup.attributes, argv.data(), environ)
            : posix_spawn(&child, argv[0], &setup.actions, &setup.attributes, argv.data(), environ);
    if (error != 0)
        return resultFor(error, address);
    // Without a reaper thread the child would stay a zombie until we end; it runs either way.
    startThread("zv-reap", [child] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    });
    return launchSucceeded;
}

} // namespace zavrin
