#include "zavrinctl/ctl_run.h"

#include "control/control_client.h"
#include "control/offline_settings.h"
#include "control/rinetd_import.h"
#include "platform/executable_path.h"
#include "platform/key_store.h"
#include "platform/product_identity.h"
#include "platform/service_manager.h"
#include "storage/file_bytes.h"
#include "zavrinctl/ctl_command_line.h"
#include "zavrinctl/ctl_output.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace zavrin::ctl {

namespace {

QLatin1StringView key(const char* name) {
    return QLatin1StringView(name);
}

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

// Reads the operations of import or import-rinetd into the request; 0 or the exit code.
int readImportFile(Invocation& invocation, Printer& printer, std::vector<int>* lineOfIndex) {
    const std::string where = invocation.commandName + " " + invocation.file;
    const std::optional<std::string> bytes = readWholeFile(invocation.file);
    if (!bytes)
        return printer.refuse(where + ": " + readError(invocation.file), exitBadInput);
    if (invocation.command == CtlCommand::Import) {
        std::string error;
        if (!control::parseExportDocument(QByteArray::fromStdString(*bytes),
                                          &invocation.request.operations, &error))
            return printer.refuse(where + ": " + error, exitBadInput);
        return 0;
    }
    control::RinetdImport rinetd = control::parseRinetdConfig(*bytes);
    for (const std::string& skipped : rinetd.skipped)
        printer.notice(invocation.file + ": " + skipped);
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
    if (printer.json() && invocation.command != CtlCommand::Export)
        printer.print(answer);
    else
        printer.text(renderAnswer(invocation.command, answer));
    return exitDone;
}

int runOffline(const Invocation& invocation, const std::string& settingsPath,
               const std::vector<int>& lineOfIndex, Printer& printer) {
    if (!worksOnSettingsFile(invocation.command))
        return printer.refuse("no program is running", exitNoProgram);
    if (settingsPath.empty())
        return printer.refuse("cannot tell which settings file to use: give --settings PATH",
                              exitFailed);
    control::OfflineSettings settings(settingsPath);
    return show(invocation, settings.handle(invocation.request), lineOfIndex, printer);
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
        out << usageText();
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
        invocation.command == CtlCommand::ImportRinetd) {
        if (const int failed = readImportFile(invocation, printer, &lineOfIndex))
            return failed;
    }

    if (invocation.settingsPath) {
        if (control::programListening(environment.socketPath))
            printer.notice("a program answers at " + environment.socketPath +
                           "; it writes the settings file it uses when it ends, and after each "
                           "change made through zavrinctl");
        return runOffline(invocation, *invocation.settingsPath, lineOfIndex, printer);
    }

    const std::string socketPath = invocation.socketPath.value_or(environment.socketPath);
    if (!socketPath.empty()) {
        const QByteArray request = control::encodeRequest(invocation.request);
        if (static_cast<size_t>(request.size()) > control::maxRequestBytes)
            return printer.refuse(invocation.commandName + ": the request is " +
                                      std::to_string(request.size()) + " bytes, more than the " +
                                      std::to_string(control::maxRequestBytes) +
                                      " the program takes: split the file",
                                  exitBadInput);
        const control::Exchange exchange =
            control::exchangeRequest(socketPath, request, invocation.timeout);
        switch (exchange.status) {
        case control::Exchange::Status::Answered:
            return show(invocation, exchange.answer, lineOfIndex, printer);
        case control::Exchange::Status::Failed:
            return printer.refuse(exchange.error, exitFailed);
        case control::Exchange::Status::NoProgram:
            break;
        }
    }
    if (invocation.socketPath)
        return printer.refuse("no program is running at " + *invocation.socketPath, exitNoProgram);
    return runOffline(invocation,
                      control::defaultSettingsFile(environment.keyStoreRoot, environment.ownPath),
                      lineOfIndex, printer);
}

} // namespace zavrin::ctl
