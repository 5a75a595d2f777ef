#pragma once

#include "control/control_protocol.h"
#include "control/operation_values.h"
#include "storage/app_settings.h"

#include <string>
#include <vector>

#include <QJsonObject>

namespace zavrin::control {

// The settings file a command works on when none is named: the installed copy's, when the key
// store under `keyStoreRoot` names one that still exists; else that of the program in the folder
// of `companionPath` (the installed name first, then "zavrin"). Empty when neither can be told.
std::string defaultSettingsFile(const std::string& keyStoreRoot, const std::string& companionPath);

// Loads a settings file without a window: no language is asked (English, unless the file says
// German), and a file the program would refuse is refused here too, with the program's own
// message, so that nothing overwrites it.
struct HeadlessLoad {
    enum class Status {
        Loaded,
        Missing,    // no file there: `settings` holds the English defaults
        Refused,    // the program's message for it in `message`
        Unreadable, // `message` says why
    };
    Status status = Status::Missing;
    std::string message;
};
HeadlessLoad loadSettingsHeadless(AppSettings& settings, const std::string& path);

// The window's rows, top row first (the file stores the bottom row first).
std::vector<ForwardingOperation*> rowsTopFirst(AppSettings& settings);

// Carries out the requests a settings file can answer (list, export, add, edit, remove, import,
// apply, logging)
// on the file at `path`: loaded headless, changed by the operations core's commands through the
// one request dispatcher, and saved by the storage library's save. New operations go to the top as
// New puts them; the new-operation template is left alone. Every other request answers that no
// program runs.
class OfflineSettings {
public:
    explicit OfflineSettings(std::string path, HostResolver resolver = {});

    QJsonObject handle(const Request& request);

private:
    std::string m_path;
    HostResolver m_resolver;
};

} // namespace zavrin::control
