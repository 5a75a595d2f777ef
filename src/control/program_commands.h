#pragma once

#include "control/control_protocol.h"

#include <QJsonObject>

namespace zavrin::control {

// Whether only a running program can answer `command` (start, stop, status, sessions,
// disconnect); the others a settings file on its own answers too. The one list the dispatcher,
// the file-only commands and zavrinctl's command line all go by.
bool needsRunningProgram(Command command);

// Their answer where no program runs, exit code 3.
QJsonObject noProgramAnswer();

} // namespace zavrin::control
