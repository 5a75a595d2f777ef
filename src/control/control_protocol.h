#pragma once

#include "control/operation_json.h"
#include "platform/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

// The control socket's protocol. A client sends one request per line, a JSON object
//     {"command": NAME, "args": {...}}
// ("args" may be left out when a command takes none) and gets one answer per line, a JSON object
//     {"ok": true, ...}                                  on success,
//     {"ok": false, "error": TEXT, "exit": CODE, ...}    on refusal,
// where CODE is the exit code zavrinctl ends with: 2 for bad input (a malformed request, an
// unknown operation number, a value the options dialog's checks refuse), 1 for a failure (the
// operation is stopping, it did not start or stop, the program serves too many connections). A
// refused request changes nothing. Operation numbers are the rows of the main window's list,
// 1 the top row. A connection carries one request at a time: the next is read once the answer
// to the one before has been sent. The program takes connections only from its own user and
// root, serves 16 at once (a 17th closes the one that has waited longest since its last request,
// which gets a refusal saying so; only when all 16 are working on a request is the new one
// refused), and drops one that has not sent a whole request, or not read its answer, 10 s after
// it came or after its last answer. A request naming a field twice in one object is malformed.
// Wherever a command takes "number" it takes "listener" instead ("tcp:127.0.0.1:8080", or
// "udp::5353", whatever its local address): the one row whose operation listens there; a listener
// that names no row, or several, is refused (exit 2), and so is a request giving both.
// The commands:
//   list                                    -> "operations": [operation + number, status, state]
//   export  {"all": BOOL}                   -> "operations": [operation]; with all also
//                                              "running" in each, "logging", "miscellaneous"
//   add     {"operation": PATCH}            -> "number"
//   edit    {"number": N, "operation": PATCH, "closeSessions": BOOL}  -> "number"
//   remove  {"number": N, "closeSessions": BOOL}
//   start   {"number": N}                   -> "number", "status", "state"
//   stop    {"number": N}                   -> "number", "status", "state"
//   import  {"operations": [PATCH...]}      -> "numbers": [...]; all or nothing
//   status                                  -> "threads", "sessions", "operations": [figures]
//   sessions {"number": N}  (N optional)    -> "sessions": [session]
//   disconnect {"number": N, "connector": "A.B.C.D:PORT"}
//   logging {"logging": LOGGING}  (LOGGING optional) -> "logging": the settings as they then are
//   apply   {"operations": [PATCH...], "closeSessions": BOOL, "dryRun": BOOL, "logging": LOGGING,
//            "miscellaneous": MISC}
//                                           -> "plan": [step], "numbers": [...]
//
// Import takes "dryRun" as well: the checks run, nothing is added, and the answer has "checked"
// (the number of operations checked) instead of "numbers".
//
// LOGGING holds "enabled", "logFilePath", "entryFormat", "dateTimeFormat", "flushIntervalSeconds"
// and "skipBlocked", each optional; the given ones replace the settings' after the logging
// dialog's checks, and are applied at once as its OK applies them.
//
// Apply makes the operations equal to its list, top row first: an operation equal to an entry
// stays as it is (it keeps running, with its sessions), one on the same protocol, local address
// and port as an entry gets the entry's values as edit gives them, the others are removed, and
// entries left over are added (not started); then the rows take the list's order. Every entry is
// checked as import checks it before anything changes, and an edit of an operation with live
// sessions needs closeSessions. A step is {"action": "keep" | "edit" | "remove" | "add",
// "number": N (the row before the apply; not for add), "index": I (the entry, 1 the first; not
// for remove)}, an edit that closes live sessions also "closesSessions": true; "numbers" are the
// rows the entries have afterwards. With dryRun the plan is answered and nothing changes.
//
// PATCH holds the fields of operation_json.h, each optional: add starts from a new record's
// values, edit from the operation's own. Edit, remove and stop are answered once the operation
// has stopped and the command is finished, with the row as it then stands; stop of an operation
// that does not run answers ok with a notice; start that leaves "Error starting" is refused. A
// refused check answers also "field" (the record's field name) and "title" (the message box's
// title; empty for the resolver's messages); an import refused for one of its operations answers
// "index", 1 for its first. An edit of an operation with live sessions and closeSessions false is
// refused with the dialog's question as its text.
//
// What the answers carry:
//   list entry   the export fields, "number", "status" (the row's status word in the program's
//                language), "state" (stopped, started, stopping, errorStopping, errorStarting, or
//                waiting: meant to run, its start failed, tried again every 5 s) and
//                "forwardTo" (the list's remote host column);
//   status       "language" ("en" or "de", the program's), "threads", "sessions" (the
//                program's), "logging" {"enabled", "logFilePath",
//                "queuedLines", "writeError" (only while the log file cannot be written)}; per
//                operation "number", "protocol",
//                "localAddress", "localPort", "running", "status", "state", "threads",
//                "activeSessions", "totalSessions", "bytesFromConnectors", "bytesFromRemote",
//                "rateFromConnectors", "rateFromRemote" (bytes per second, the status panel's
//                15-second average), each byte figure also as "...Text" the way the panel writes
//                it, and "refusals" {"badIp", "tooManySessions", "tooManyThreads",
//                "unableToResolve", "unableToCreateSocket", "unableToConnect", "allocationFault"}
//                counted since the operation's last start, as its other totals are, and
//                "setupError" while a running TCP operation's last session setup failed (the
//                system's reason);
//   session      "number", "protocol", "connector" and "remote" (A.B.C.D:PORT), "startedMs" and
//                "lastByteMs" (milliseconds since 1970), "bytesFromConnector", "bytesFromRemote".
// Any answer may carry "notice", a line for the user that is not a refusal. An answer to a change
// that went through but could not be written to the settings file carries "saved": false (and
// a notice); zavrinctl ends with 1 for it.
namespace zavrin::control {

// Longest request line the program reads, without its "\n": room for an apply of what export
// writes of a program with far more operations than its threads could run (some 200000). Only
// the program's own user and root may send one.
inline constexpr size_t maxRequestBytes = size_t{64} * 1024 * 1024;

enum class Command {
    List,
    Export,
    Add,
    Edit,
    Remove,
    Start,
    Stop,
    Import,
    Status,
    Sessions,
    Disconnect,
    Logging,
    Apply,
};

const char* commandName(Command command);

// The logging settings a request changes; absent fields stay as they are.
struct LoggingPatch {
    std::optional<bool> enabled;
    std::optional<std::string> logFilePath;
    std::optional<std::string> entryFormat;
    std::optional<std::string> dateTimeFormat;
    std::optional<int32_t> flushIntervalSeconds;
    std::optional<bool> skipBlocked;

    bool empty() const { return *this == LoggingPatch{}; }
    bool operator==(const LoggingPatch&) const = default;
};

// The miscellaneous settings a request changes (apply of an export --all file); absent fields
// stay as they are. restartPolicy: 0 start the operations that ran, 1 ask, 2 never.
struct MiscPatch {
    std::optional<bool> showTrayIcon;
    std::optional<bool> trayOnlyWhenMinimized;
    std::optional<bool> hideTaskbarButton;
    std::optional<bool> showBitsPerSecond;
    std::optional<int32_t> restartPolicy;
    std::optional<bool> startMinimized;
    std::optional<bool> minimizeOnClose;

    bool empty() const { return *this == MiscPatch{}; }
    bool operator==(const MiscPatch&) const = default;
};

// Longest logging text a request takes: what the logging dialog's boxes hold.
inline constexpr size_t maxLoggingText = 32767;

// An operation named by what it listens on, as a request may name it instead of by its row:
// "tcp:127.0.0.1:8080", or "udp::5353" for one on port 5353 whatever its local address (0.0.0.0
// or a single one).
struct Listener {
    uint32_t protocol = protocolTcp;
    std::optional<uint32_t> address; // network byte order; absent: whichever
    uint16_t port = 0;

    bool operator==(const Listener&) const = default;
    bool names(const OperationConfig& config) const;
};

// "tcp|udp:[A.B.C.D]:PORT" with a port 1 to 65535; the error says what was expected.
Result<Listener> parseListener(const std::string& text);
std::string listenerText(const Listener& listener);

struct Request {
    Command command = Command::List;
    // edit, remove, start, stop, disconnect; sessions: 0 for every operation.
    int32_t number = 0;
    // Instead of `number`: the one row whose operation listens there.
    std::optional<Listener> listener;
    OperationPatch operation;               // add, edit
    bool closeSessions = false;             // edit, apply
    std::vector<OperationPatch> operations; // import, apply
    bool dryRun = false;                    // import, apply
    LoggingPatch logging;                   // logging, apply
    MiscPatch miscellaneous;                // apply
    bool all = false;                       // export: the whole configuration
    uint32_t connectorAddress = 0;          // disconnect, network byte order
    uint16_t connectorPort = 0;             // disconnect

    bool operator==(const Request&) const = default;
};

// An export file, as export writes it (with --all: "running" in the operations, "logging" and
// "miscellaneous" beside them), read into the operations, logging and miscellaneous settings of
// `request`: that request, or a one-line reason.
Result<Request> parseConfigurationDocument(const QByteArray& bytes, Request request);

// The whole-configuration objects of export --all and apply.
QJsonObject loggingPatchToJson(const LoggingPatch& patch);
QJsonObject miscPatchToJson(const MiscPatch& patch);

// The request as one line, without its "\n".
QByteArray encodeRequest(const Request& request);

// Reads one request line (without its "\n"): the request, or why not in one line. Anything but a
// request of the form above, with exactly the arguments its command takes, is refused; so are a
// line longer than maxRequestBytes and one that names a field twice in an object.
Result<Request> parseRequest(std::string_view line);

// The first name given twice in one object of `json` (a text QJsonDocument has read without an
// error), at any depth; nothing when every object's names differ. The reader would keep only
// the last of them, so a request or file that repeats one is refused rather than half-read.
std::optional<QString> repeatedKey(std::string_view json);

// A file's JSON read whole, or why not: not JSON (with the place), or a name given twice in one
// object (repeatedKey). What shape the document must have is the caller's to check.
Result<QJsonDocument> readJsonDocument(const QByteArray& bytes);

// Answers, each encoded as one line without its "\n".
QJsonObject okAnswer();
QJsonObject errorAnswer(const std::string& error, int exitCode);
QByteArray encodeAnswer(const QJsonObject& answer);

// An answer line read back: the object, or why it is no answer.
Result<QJsonObject> parseAnswer(std::string_view line);

// "A.B.C.D:PORT" with a port 1 to 65535.
bool parseEndpoint(const std::string& text, uint32_t* address, uint16_t* port);
std::string endpointText(uint32_t address, uint16_t port);

} // namespace zavrin::control
