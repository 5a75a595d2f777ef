#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>

#include <QByteArray>
#include <QJsonObject>

namespace zavrin::control {

// The folder of the control socket of the program run by `uid`: /run/zavrin for root (the
// system service), the user's runtime folder plus /zavrin otherwise. Empty for a user without
// an absolute runtime folder: such a program has no control socket.
std::string controlFolderFor(uid_t uid, const char* runtimeFolder);
// That folder plus "/control".
std::string controlSocketPathFor(uid_t uid, const char* runtimeFolder);
// The runtime folder a user's program and zavrinctl use: $XDG_RUNTIME_DIR when it names an
// absolute folder, else /run/user/<uid> where logind made it for that user (cron, su, sudo -u
// and ssh without logind leave the variable unset while the folder exists). Empty without
// either. A folder of another user's, or one that other users may write into, is none.
std::string runtimeFolderFor(uid_t uid, const char* runtimeFolder);
// Why runtimeFolderFor() gave no folder, for a message: what is wrong with which folder.
std::string noRuntimeFolderReason(uid_t uid, const char* runtimeFolder);
// For this process: its effective user and runtimeFolderFor() of its $XDG_RUNTIME_DIR.
std::string defaultControlSocketPath();
// For this process, why defaultControlSocketPath() is empty.
std::string noControlSocketReason();

// The settings file's real path: links and "." and ".." resolved, also for a file not made yet
// (its folder's real path and its name). Empty when its folder cannot be resolved.
std::string settingsRealPath(const std::string& settingsPath);
// The name of the control socket of the one program that uses the settings file at
// `settingsPath`, which it holds beside the default one in the same folder: "control-" and 16 hex
// digits of the file's real path, so that every name of one file gives one socket and two files
// two. Empty when the path cannot be resolved.
std::string settingsSocketName(const std::string& settingsPath);
// That socket in the control folder of `uid`; empty where the user has none.
std::string settingsControlSocketPathFor(uid_t uid, const char* runtimeFolder,
                                         const std::string& settingsPath);
// For this process, as defaultControlSocketPath().
std::string settingsControlSocketPath(const std::string& settingsPath);

// Longest answer the client reads.
inline constexpr size_t maxAnswerBytes = 64 * 1024 * 1024;

struct Exchange {
    enum class Status {
        Answered,  // `answer` holds the program's answer
        NoProgram, // nothing listens at the path (no socket file, or nobody behind it): `error`
                   // says which, in one line
        Failed,    // `error` says why, in one line
    };
    Status status = Status::Failed;
    QJsonObject answer;
    std::string error;
};

// Whose program the client talks to.
enum class Peer {
    SameUserOrRoot,
    // Root also talks to any user's program: for a socket root named itself (the program
    // takes requests from root).
    AnyUserForRoot,
};

// Sends one request line to the program at `socketPath` and reads its one answer, all within
// `timeout`. Only a program of the same user or root is talked to, unless `peer` says otherwise.
Exchange exchangeRequest(const std::string& socketPath, const QByteArray& requestLine,
                         std::chrono::milliseconds timeout, Peer peer = Peer::SameUserOrRoot);

// Whether a program answers connections at `socketPath` (nothing is sent).
bool programListening(const std::string& socketPath);

} // namespace zavrin::control
