#include "control/control_client.h"

#include "control/control_protocol.h"
#include "platform/local_socket.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace zavrin::control {

namespace {

Exchange failed(std::string error) {
    Exchange exchange;
    exchange.status = Exchange::Status::Failed;
    exchange.error = std::move(error);
    return exchange;
}

bool nobodyListens(int error) {
    return error == ENOENT || error == ECONNREFUSED;
}

// FNV-1a: the same name in zavrinctl and in the program, whatever either was built with.
uint64_t nameHash(const std::string& text) {
    uint64_t hash = 0xcbf29ce484222325u;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3u;
    }
    return hash;
}

std::string resolved(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return {};
    std::string text = real;
    std::free(real);
    return text;
}

} // namespace

std::string controlFolderFor(uid_t uid, const char* runtimeFolder) {
    if (uid == 0)
        return "/run/zavrin";
    if (!runtimeFolder || runtimeFolder[0] != '/')
        return {};
    std::string folder = runtimeFolder;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder + "/zavrin";
}

std::string controlSocketPathFor(uid_t uid, const char* runtimeFolder) {
    const std::string folder = controlFolderFor(uid, runtimeFolder);
    return folder.empty() ? folder : folder + "/control";
}

namespace {

std::string fallbackRuntimeFolder(uid_t uid) {
    return "/run/user/" + std::to_string(uid);
}

// What keeps `folder` (found with lstat, or with stat for the folder the user named) from being
// `uid`'s runtime folder; empty when nothing does. Another user's folder, or one that others may
// write into, could hold their socket in place of the program's.
std::string runtimeFolderProblem(const std::string& folder, uid_t uid, bool followLink) {
    struct stat info {};
    if ((followLink ? ::stat(folder.c_str(), &info) : ::lstat(folder.c_str(), &info)) != 0)
        return errno == ENOENT ? folder + " does not exist"
                               : SysResult::failure("stat", folder, errno).text();
    if (!S_ISDIR(info.st_mode))
        return folder + " is not a folder";
    if (info.st_uid != uid)
        return folder + " belongs to another user (uid " + std::to_string(info.st_uid) + ")";
    if (info.st_mode & (S_IWGRP | S_IWOTH)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return folder + " may be written by other users (mode " + mode + ")";
    }
    return {};
}

bool named(const char* runtimeFolder) {
    return runtimeFolder && runtimeFolder[0] == '/';
}

} // namespace

std::string runtimeFolderFor(uid_t uid, const char* runtimeFolder) {
    if (named(runtimeFolder)) {
        // One that does not exist yet fails later, where the program makes its folder in it.
        const std::string problem = runtimeFolderProblem(runtimeFolder, uid, true);
        return problem.empty() || problem == std::string(runtimeFolder) + " does not exist"
                   ? runtimeFolder
                   : std::string();
    }
    const std::string fallback = fallbackRuntimeFolder(uid);
    return runtimeFolderProblem(fallback, uid, false).empty() ? fallback : std::string();
}

std::string noRuntimeFolderReason(uid_t uid, const char* runtimeFolder) {
    if (named(runtimeFolder))
        return "XDG_RUNTIME_DIR is refused: " + runtimeFolderProblem(runtimeFolder, uid, true);
    return "XDG_RUNTIME_DIR is not set, and " +
           runtimeFolderProblem(fallbackRuntimeFolder(uid), uid, false);
}

std::string defaultControlSocketPath() {
    const uid_t uid = ::geteuid();
    const std::string runtime = runtimeFolderFor(uid, std::getenv("XDG_RUNTIME_DIR"));
    return controlSocketPathFor(uid, runtime.empty() ? nullptr : runtime.c_str());
}

std::string noControlSocketReason() {
    return noRuntimeFolderReason(::geteuid(), std::getenv("XDG_RUNTIME_DIR"));
}

std::string settingsRealPath(const std::string& settingsPath) {
    if (settingsPath.empty())
        return {};
    if (std::string whole = resolved(settingsPath); !whole.empty())
        return whole;
    const size_t slash = settingsPath.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : settingsPath.substr(0, slash);
    const std::string name =
        slash == std::string::npos ? settingsPath : settingsPath.substr(slash + 1);
    const std::string realFolder = resolved(folder);
    if (realFolder.empty() || name.empty() || name == "." || name == "..")
        return {};
    return realFolder == "/" ? "/" + name : realFolder + "/" + name;
}

std::string settingsSocketName(const std::string& settingsPath) {
    const std::string real = settingsRealPath(settingsPath);
    if (real.empty())
        return {};
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx",
                  static_cast<unsigned long long>(nameHash(real)));
    return std::string("control-") + digits;
}

std::string settingsControlSocketPathFor(uid_t uid, const char* runtimeFolder,
                                         const std::string& settingsPath) {
    const std::string folder = controlFolderFor(uid, runtimeFolder);
    const std::string name = settingsSocketName(settingsPath);
    if (folder.empty() || name.empty())
        return {};
    return folder + "/" + name;
}

std::string settingsControlSocketPath(const std::string& settingsPath) {
    const uid_t uid = ::geteuid();
    const std::string runtime = runtimeFolderFor(uid, std::getenv("XDG_RUNTIME_DIR"));
    return settingsControlSocketPathFor(uid, runtime.empty() ? nullptr : runtime.c_str(),
                                        settingsPath);
}

Exchange exchangeRequest(const std::string& socketPath, const QByteArray& requestLine,
                         std::chrono::milliseconds timeout, Peer peerRule) {
    if (socketPath.empty()) {
        Exchange exchange;
        exchange.status = Exchange::Status::NoProgram;
        exchange.error = "no control socket: " + noControlSocketReason();
        return exchange;
    }
    const Deadline deadline = Deadline::clock::now() + timeout;
    Result<UniqueFd> connected = connectLocalStream(socketPath, deadline);
    if (!connected) {
        if (nobodyListens(connected.error())) {
            Exchange exchange;
            exchange.status = Exchange::Status::NoProgram;
            exchange.error = connected.text();
            return exchange;
        }
        return failed(connected.text());
    }
    const UniqueFd connection = std::move(connected).value();
    // A socket another user could have put there is not the program's.
    const Result<PeerCredentials> peer = peerCredentials(connection);
    const bool anyUser = peerRule == Peer::AnyUserForRoot && ::geteuid() == 0;
    if (!peer || (!anyUser && peer->uid != ::geteuid() && peer->uid != 0))
        return failed("the control socket " + socketPath +
                      " belongs to another user; it is not this user's program");

    std::string line(requestLine.constData(), static_cast<size_t>(requestLine.size()));
    line += '\n';
    const SysResult sent = sendAllBefore(connection, line, deadline);
    if (!sent)
        return failed(sent.text());

    LineReader reader(maxAnswerBytes);
    std::string answerLine;
    switch (reader.next(connection, deadline, &answerLine)) {
    case LineReader::Result::Line:
        break;
    case LineReader::Result::TimedOut:
        return failed("the program did not answer within " +
                      std::to_string(timeout.count() / 1000) + " s");
    case LineReader::Result::Closed:
        return failed("the program closed the connection without an answer");
    case LineReader::Result::TooLong:
        return failed("the program's answer is longer than 64 MiB");
    case LineReader::Result::Failed:
        return failed(SysResult::failure("recv", socketPath, errno).text());
    }
    Result<QJsonObject> parsed = parseAnswer(answerLine);
    if (!parsed)
        return failed("unexpected answer from the program: " + parsed.text());
    Exchange exchange;
    exchange.status = Exchange::Status::Answered;
    exchange.answer = std::move(parsed).value();
    return exchange;
}

bool programListening(const std::string& socketPath) {
    if (socketPath.empty())
        return false;
    return connectLocalStream(socketPath, Deadline::clock::now() + std::chrono::seconds(1)).ok();
}

} // namespace zavrin::control
