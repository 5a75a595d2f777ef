#include "zavrinctl/ctl_run.h"

#include "control/control_client.h"
#include "control/control_texts.h"
#include "control/json_text.h"
#include "control/offline_settings.h"
#include "control/rinetd_import.h"
#include "platform/executable_path.h"
#include "platform/file_lock.h"
#include "platform/key_store.h"
#include "platform/product_identity.h"
#include "platform/service_manager.h"
#include "storage/file_bytes.h"
#include "storage/settings_file.h"
#include "zavrinctl/ctl_command_line.h"
#include "zavrinctl/ctl_output.h"
#include "zavrinctl/ctl_warnings.h"
#include "zavrinctl/metrics_http.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace zavrin::ctl {

namespace {

using control::json::key;

// Writes what one run says: results to `out`; refusals and notices to `err` as lines
// "zavrinctl: ...", or everything to `out` as one JSON object with --json.
class Printer {
public:
    Printer(std::ostream& out, std::ostream& err, bool json)
        : m_out(out), m_err(err), m_json(json) {}

    void notice(const std::string& text) {
        if (m_json)
            m_notices.append(QString::fromStdString(text));
        else
            m_err << "zavrinctl: " << text << "\n";
    }

    int refuse(const std::string& error, int exitCode) {
        if (m_json) {
            print(control::errorAnswer(error, exitCode));
        } else {
            m_err << "zavrinctl: " << oneLine(error) << "\n";
        }
        return exitCode;
    }

    // The answer with the notices gathered so far.
    void print(QJsonObject answer) {
        if (!m_notices.isEmpty())
            answer.insert(key("notices"), m_notices);
        m_out << control::encodeAnswer(answer).toStdString() << "\n";
    }

    void text(const std::string& text) { m_out << text; }
    bool json() const { return m_json; }

private:
    std::ostream& m_out;
    std::ostream& m_err;
    bool m_json;
    QJsonArray m_notices;
};

std::string readError(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::strerror(errno);
    return S_ISREG(info.st_mode) ? "cannot be read" : "not a regular file";
}

// Standard input to its end ("import -", "apply -"), at most as much as a request may carry
// many times over; a failure when it cannot be read or is longer.
Result<std::string> readStandardInput() {
    constexpr size_t limit = 64 * 1024 * 1024;
    std::string bytes;
    char buffer[65536];
    while (std::cin.read(buffer, sizeof buffer) || std::cin.gcount() > 0) {
        bytes.append(buffer, static_cast<size_t>(std::cin.gcount()));
        if (bytes.size() > limit)
            return Error::message("is longer than 64 MiB");
    }
    if (std::cin.bad())
        return Error::message("cannot be read");
    return bytes;
}

// Reads the operations of import, import-rinetd or apply into the request; 0 or the exit code.
int readImportFile(Invocation& invocation, Printer& printer, std::vector<int>* lineOfIndex) {
    const std::string where = invocation.commandName + " " + invocation.file;
    const bool standardInput = invocation.file == "-";
    const Result<std::string> bytes =
        standardInput ? readStandardInput() : readWholeFile(invocation.file);
    if (!bytes)
        return printer.refuse(
            where + ": " +
                (standardInput ? std::string("cannot be read") : readError(invocation.file)),
            exitBadInput);
    if (invocation.command == CtlCommand::Import || invocation.command == CtlCommand::Apply) {
        Result<control::Request> read = control::parseConfigurationDocument(
            QByteArray::fromStdString(*bytes), invocation.request);
        if (!read)
            return printer.refuse(where + ": " + read.text(), exitBadInput);
        control::Request& request = invocation.request;
        request = std::move(read).value();
        if (invocation.command == CtlCommand::Import) {
            const bool marks = std::any_of(
                request.operations.begin(), request.operations.end(),
                [](const control::OperationPatch& patch) { return patch.running.has_value(); });
            if (marks || !request.logging.empty() || !request.miscellaneous.empty())
                printer.notice(invocation.file +
                               ": import adds the operations alone, stopped; the running marks "
                               "and the settings beside them are for apply");
            for (control::OperationPatch& patch : request.operations)
                patch.running.reset();
            request.logging = {};
            request.miscellaneous = {};
        }
        const std::vector<control::OperationPatch>& operations = invocation.request.operations;
        for (size_t i = 0; i < operations.size(); ++i)
            for (const auto& [field, text] :
                 {std::pair{"localInterfaceText", &operations[i].localInterfaceText},
                  std::pair{"remoteHost", &operations[i].remoteHost}})
                if (*text && isIpv6Literal(**text))
                    return printer.refuse(where + ": operation " + std::to_string(i + 1) + " (" +
                                              field + "): " + ipv6Refusal,
                                          exitBadInput);
        return 0;
    }
    control::RinetdImport rinetd = control::parseRinetdConfig(*bytes);
    if (!rinetd.refusal.empty())
        return printer.refuse(where + ": " + rinetd.refusal, exitBadInput);
    for (const std::string& skipped : rinetd.skipped)
        printer.notice(invocation.file + ": " + skipped);
    for (const std::string& note : rinetd.notes)
        printer.notice(invocation.file + ": " + note);
    if (rinetd.rules.empty())
        return printer.refuse(where + ": no forwarding rule to import", exitBadInput);
    for (control::RinetdRule& rule : rinetd.rules) {
        lineOfIndex->push_back(rule.line);
        invocation.request.operations.push_back(std::move(rule.operation));
    }
    return 0;
}

// The one line that names what an answer refused.
std::string refusalLine(const Invocation& invocation, const QJsonObject& answer,
                        const std::vector<int>& lineOfIndex) {
    const std::string error = answer.value(key("error")).toString().toStdString();
    const std::string field = answer.value(key("field")).toString().toStdString();
    if (answer.contains(key("index"))) {
        const int index = answer.value(key("index")).toInt();
        std::string where = invocation.commandName + " " + invocation.file + ": ";
        if (index >= 1 && static_cast<size_t>(index) <= lineOfIndex.size())
            where += "line " + std::to_string(lineOfIndex[static_cast<size_t>(index) - 1]);
        else
            where += "operation " + std::to_string(index);
        return where + (field.empty() ? "" : " (" + field + ")") + ": " + error;
    }
    if (field.empty())
        return invocation.commandName + ": " + error;
    std::string option = optionOfField(field);
    // The remote port came with the host when --remote gave both.
    if (field == "remotePort" && invocation.request.operation.remoteHost)
        option = "--remote";
    return invocation.commandName + ": " + (option.empty() ? field : option) + ": " + error;
}

int exitOf(const QJsonObject& answer) {
    if (answer.value(key("ok")).toBool())
        return exitDone;
    const int code = answer.value(key("exit")).toInt(exitFailed);
    return code >= exitFailed && code <= exitNoProgram ? code : exitFailed;
}

int show(const Invocation& invocation, QJsonObject answer, const std::vector<int>& lineOfIndex,
         Printer& printer) {
    if (answer.contains(key("notice")))
        printer.notice(answer.take(key("notice")).toString().toStdString());
    if (!answer.value(key("ok")).toBool()) {
        if (!printer.json())
            return printer.refuse(refusalLine(invocation, answer, lineOfIndex), exitOf(answer));
        const int index = answer.value(key("index")).toInt();
        if (index >= 1 && static_cast<size_t>(index) <= lineOfIndex.size())
            answer.insert(key("line"), lineOfIndex[static_cast<size_t>(index) - 1]);
        printer.print(answer);
        return exitOf(answer);
    }
    if (invocation.command == CtlCommand::Metrics && !printer.json()) {
        const std::string text = renderAnswer(invocation.command, answer);
        if (text.empty())
            return printer.refuse("metrics: the program's figures are incomplete", exitFailed);
        printer.text(text);
        return exitDone;
    }
    // A change that the program made but could not save is lost at its next start.
    const int code = answer.value(key("saved")).toBool(true) ? exitDone : exitFailed;
    if (printer.json() && invocation.command != CtlCommand::Export)
        printer.print(answer);
    else
        printer.text(renderAnswer(invocation.command, answer));
    return code;
}

// After an add or import went through: the warnings about the new rows' listeners, from the
// list as it now stands (asked of the same program or file).
void warnAboutListeners(
    const Invocation& invocation, const QJsonObject& answer, Printer& printer,
    const std::function<std::optional<QJsonObject>(const control::Request&)>& ask) {
    const bool adds = invocation.command == CtlCommand::Add ||
                      invocation.command == CtlCommand::Import ||
                      invocation.command == CtlCommand::ImportRinetd;
    if (!adds || !answer.value(key("ok")).toBool())
        return;
    if (invocation.request.dryRun) {
        // The answer shows the list as the import would leave it, the new rows on top.
        std::vector<int> checked;
        for (int number = 1; number <= answer.value(key("checked")).toInt(); ++number)
            checked.push_back(number);
        for (const std::string& warning :
             listenerWarnings(answer.value(key("operations")).toArray(), checked))
            printer.notice(warning);
        return;
    }
    std::vector<int> added;
    if (answer.contains(key("number")))
        added.push_back(answer.value(key("number")).toInt());
    for (const QJsonValue& number : answer.value(key("numbers")).toArray())
        added.push_back(number.toInt());
    if (added.empty())
        return;
    control::Request list;
    list.command = control::Command::List;
    const std::optional<QJsonObject> listed = ask(list);
    if (!listed || !listed->value(key("ok")).toBool())
        return;
    for (const std::string& warning :
         listenerWarnings(listed->value(key("operations")).toArray(), added))
        printer.notice(warning);
}

bool changesFile(const Invocation& invocation) {
    switch (invocation.command) {
    case CtlCommand::Add:
    case CtlCommand::Edit:
    case CtlCommand::Remove:
    case CtlCommand::ImportRinetd:
        return true;
    case CtlCommand::Import:
    case CtlCommand::Apply:
        return !invocation.request.dryRun;
    case CtlCommand::Logging:
        return !invocation.request.logging.empty();
    default:
        return false;
    }
}

std::string userName(uid_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return found->pw_name;
    return std::to_string(uid);
}

// When another user's program holds the settings file, whose control socket is that user's and
// out of reach: what to tell, in the file's language; empty when no such program can be seen.
std::string otherUsersProgram(const std::string& settingsPath) {
    if (settingsPath.empty())
        return {};
    const std::optional<LockHolder> holder = lockHolder(settingsLockPath(settingsPath));
    if (!holder || holder->uid == ::geteuid())
        return {};
    AppSettings settings;
    const control::HeadlessLoad load = control::loadSettingsHeadless(settings, settingsPath);
    const UiLanguage language =
        load.status == control::HeadlessLoad::Status::Loaded ? settings.language : languageEnglish;
    discardOperations(settings);
    if (holder->uid == 0)
        return textOf(control::reachText::runsAsRoot, language);
    return QString::fromUtf8(textOf(control::reachText::runsAsUser, language))
        .arg(QString::fromStdString(userName(holder->uid)))
        .toStdString();
}

// `unanswered` says where no program answered, for the refusal when one runs on the file all
// the same; `otherUser` that another user's program holds the file.
int runOffline(const Invocation& invocation, const std::string& settingsPath,
               const std::vector<int>& lineOfIndex, Printer& printer, const std::string& unanswered,
               const std::string& otherUser = {}) {
    if (!worksOnSettingsFile(invocation.command)) {
        if (!otherUser.empty())
            return printer.refuse(invocation.commandName + ": the program that holds " +
                                      settingsLockPath(settingsPath) +
                                      " does not answer here: " + otherUser,
                                  exitFailed);
        return printer.refuse("no program is running", exitNoProgram);
    }
    if (settingsPath.empty())
        return printer.refuse("cannot tell which settings file to use: give --settings PATH",
                              exitFailed);
    if (!otherUser.empty() && !changesFile(invocation))
        printer.notice(otherUser + "; what follows is " + settingsPath +
                       " as that program last saved it, which does not say which operations run");
    // The program that owns the file holds this lock while it runs and would overwrite a change
    // with its own settings; holding it here keeps that program from starting mid-change.
    SettingsLock taken;
    if (changesFile(invocation)) {
        taken = takeSettingsLock(settingsPath, std::chrono::milliseconds(0), FileLock::Create::No);
        const std::string& lockPath = taken.lockPath;
        if (!taken.link)
            return printer.refuse(invocation.commandName + ": " + taken.link.text() +
                                      "; nothing was changed",
                                  exitFailed);
        switch (taken.lock.status()) {
        case FileLock::Status::Held:
            break;
        case FileLock::Status::Busy:
            return printer.refuse(
                invocation.commandName + ": a running program uses " + settingsPath +
                    " (it holds " + lockPath + ") and would overwrite the change; " +
                    (otherUser.empty() ? unanswered : otherUser) + "; nothing was changed",
                exitFailed);
        case FileLock::Status::Refused:
            return printer.refuse(invocation.commandName + ": " + taken.lock.result().text() +
                                      "; nothing was changed",
                                  exitFailed);
        case FileLock::Status::Unwritable:
            // Whoever may not take the lock may not change what it guards.
            return printer.refuse(invocation.commandName + ": this user may not lock " +
                                      settingsPath + " (" + taken.lock.result().text() +
                                      "); nothing was changed",
                                  exitFailed);
        case FileLock::Status::Failed:
            // No lock file: no program has run on this file yet.
            if (taken.lock.result().error() != ENOENT)
                return printer.refuse(invocation.commandName + ": " + taken.lock.result().text() +
                                          "; nothing was changed",
                                      exitFailed);
            break;
        }
    }
    control::OfflineSettings settings(settingsPath);
    const QJsonObject answer = settings.handle(invocation.request);
    warnAboutListeners(invocation, answer, printer, [&settings](const control::Request& request) {
        return std::optional<QJsonObject>(settings.handle(request));
    });
    return show(invocation, answer, lineOfIndex, printer);
}

// Asks the program for its figures at every scrape, so that each answer is fresh.
ProgramAsker programAsker(const Invocation& invocation, const std::string& socketPath) {
    const control::Peer peer =
        invocation.socketPath ? control::Peer::AnyUserForRoot : control::Peer::SameUserOrRoot;
    return [socketPath, peer,
            timeout = invocation.timeout](const control::Request& request) -> Result<QJsonObject> {
        const control::Exchange exchange =
            control::exchangeRequest(socketPath, control::encodeRequest(request), timeout, peer);
        if (exchange.status != control::Exchange::Status::Answered)
            return Error::message("no program answers at " + socketPath + ": " + exchange.error);
        if (!exchange.answer.value(key("ok")).toBool())
            return Error::message(exchange.answer.value(key("error")).toString().toStdString());
        return exchange.answer;
    };
}

// The socket of the program that uses `settingsPath`: beside the default socket, in its folder.
std::string settingsSocketPath(const CtlEnvironment& environment, const std::string& settingsPath) {
    const size_t slash = environment.socketPath.find_last_of('/');
    const std::string name = control::settingsSocketName(settingsPath);
    if (slash == std::string::npos || name.empty())
        return {};
    return environment.socketPath.substr(0, slash + 1) + name;
}

} // namespace

CtlEnvironment processEnvironment() {
    return CtlEnvironment{control::defaultControlSocketPath(), KeyStore::defaultRoot(),
                          executablePath()};
}

int runZavrinctl(const std::vector<std::string>& arguments, const CtlEnvironment& environment,
                 std::ostream& out, std::ostream& err) {
    ParsedCommandLine parsed = parseCommandLine(arguments);
    Printer printer(out, err, parsed.json);
    if (!parsed.invocation)
        return printer.refuse(parsed.error, exitBadInput);
    Invocation& invocation = *parsed.invocation;
    if (invocation.command == CtlCommand::Help) {
        out << usageText(invocation.commandName);
        return exitDone;
    }
    if (invocation.command == CtlCommand::Version) {
        if (printer.json()) {
            QJsonObject answer{{key("ok"), true},
                               {key("version"), QString::fromLatin1(ZAVRIN_VERSION)},
                               {key("product"), QString::fromUtf8(product::title)},
                               {key("build"), QString::fromUtf8(product::buildVersionLabel)}};
            printer.print(answer);
        } else {
            out << "zavrinctl " << ZAVRIN_VERSION << " (" << product::title << " "
                << product::buildVersionLabel << ")\n";
        }
        return exitDone;
    }
    if (invocation.command == CtlCommand::ServiceUnit) {
        std::string program = invocation.programPath;
        if (program.empty()) {
            // Beside an installed copy zavrinctl stands next to the installed name.
            const size_t slash = environment.ownPath.find_last_of('/');
            const std::string folder = environment.ownPath.substr(0, slash + 1);
            program = folder + product::installedExecutableName;
            if (::access(program.c_str(), X_OK) != 0)
                program = folder + "zavrin";
        }
        const std::optional<std::string> unit =
            serviceUnitText(program, ServiceManager::Scope::System);
        if (!unit)
            return printer.refuse("service-unit: systemd cannot run a program from " + program +
                                      " (a quote, a backslash or a control character, or not "
                                      "UTF-8)",
                                  exitBadInput);
        if (printer.json())
            printer.print(
                QJsonObject{{key("ok"), true}, {key("unit"), QString::fromStdString(*unit)}});
        else
            out << *unit;
        return exitDone;
    }

    std::vector<int> lineOfIndex;
    if (invocation.command == CtlCommand::Import ||
        invocation.command == CtlCommand::ImportRinetd || invocation.command == CtlCommand::Apply) {
        if (const int failed = readImportFile(invocation, printer, &lineOfIndex))
            return failed;
    }

    // The one program that uses the named settings file answers at that file's own socket, and
    // only there: whichever copy holds the user's default socket may use another file.
    std::string fileSocket;
    if (invocation.settingsPath) {
        fileSocket = settingsSocketPath(environment, *invocation.settingsPath);
        if (!control::programListening(fileSocket))
            return runOffline(invocation, *invocation.settingsPath, lineOfIndex, printer,
                              fileSocket.empty() ? "it has no control socket zavrinctl can reach"
                                                 : "it does not answer at " + fileSocket,
                              otherUsersProgram(*invocation.settingsPath));
    }

    const std::string socketPath = invocation.socketPath ? *invocation.socketPath
                                   : !fileSocket.empty() ? fileSocket
                                                         : environment.socketPath;
    if (invocation.listen)
        return serveStatus(*invocation.listen, programAsker(invocation, socketPath), err);
    std::string unanswered = "no control socket to ask it at: " + control::noControlSocketReason();
    if (!socketPath.empty()) {
        const QByteArray request = control::encodeRequest(invocation.request);
        if (static_cast<size_t>(request.size()) > control::maxRequestBytes)
            return printer.refuse(invocation.commandName + ": the request is " +
                                      std::to_string(request.size()) + " bytes, more than the " +
                                      std::to_string(control::maxRequestBytes) +
                                      " the program takes: split the file",
                                  exitBadInput);
        // A socket root names itself may be any user's program, which takes root's requests.
        const control::Exchange exchange = control::exchangeRequest(
            socketPath, request, invocation.timeout,
            invocation.socketPath ? control::Peer::AnyUserForRoot : control::Peer::SameUserOrRoot);
        switch (exchange.status) {
        case control::Exchange::Status::Answered:
            warnAboutListeners(invocation, exchange.answer, printer,
                               [&](const control::Request& next) -> std::optional<QJsonObject> {
                                   const control::Exchange listed = control::exchangeRequest(
                                       socketPath, control::encodeRequest(next), invocation.timeout,
                                       invocation.socketPath ? control::Peer::AnyUserForRoot
                                                             : control::Peer::SameUserOrRoot);
                                   if (listed.status != control::Exchange::Status::Answered)
                                       return std::nullopt;
                                   return listed.answer;
                               });
            return show(invocation, exchange.answer, lineOfIndex, printer);
        case control::Exchange::Status::Failed:
            return printer.refuse(exchange.error, exitFailed);
        case control::Exchange::Status::NoProgram:
            unanswered = "it did not answer at " + socketPath + " (" + exchange.error +
                         "): run zavrinctl as the user the program runs as, or give its socket "
                         "with --socket PATH";
            break;
        }
    }
    if (invocation.socketPath)
        return printer.refuse("no program is running at " + *invocation.socketPath, exitNoProgram);
    const std::string settingsPath =
        invocation.settingsPath
            ? *invocation.settingsPath
            : control::defaultSettingsFile(environment.keyStoreRoot, environment.ownPath);
    return runOffline(invocation, settingsPath, lineOfIndex, printer, unanswered,
                      otherUsersProgram(settingsPath));
}

} // namespace zavrin::ctl
