#pragma once

#include "logging/ui_language.h"
#include "setup/setup_environment.h"

namespace zavrin {

// The removal, in order: the uninstall entry (the product key stays), the service (stopped,
// then removed), the desktop entries from all four folders, then the script that removes the
// installed executable the key store names, its settings file and its folder. Returns the
// script's path (in a folder of its own, which the script removes too) once it is written, or an
// empty text when it could not be, or when the key store names no installed copy; the caller
// then starts it.
std::string removeInstallation(SetupEnvironment& environment, UiLanguage language);

} // namespace zavrin
