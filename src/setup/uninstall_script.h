#pragma once

#include "logging/ui_language.h"

#include <string>

namespace zavrin {

// A text as one word of a POSIX shell: in single quotes, each single quote inside written as
// '\''. Nothing inside is ever expanded: no variables, commands or globs.
std::string shellQuoted(const std::string& text);

// "<temporary folder>/Halvernstack ZAVRIN1.0.sh" (no blank between title and version).
std::string uninstallScriptPath(const std::string& temporaryFolder);

// The script that removes what a running program cannot remove itself: in the folder of
// `executablePath` the installed executable, zavrinctl beside it and the settings file, then
// the folder unless it still holds other files, then the script at `scriptPath` itself. Every
// path is quoted.
// German texts for language 1, English otherwise.
std::string uninstallScriptText(const std::string& executablePath, const std::string& scriptPath,
                                UiLanguage language);

// Writes the script to `path` through a new file renamed into place, so that a file or link
// planted at the well-known name in a shared temporary folder is replaced, never written
// through. False when it could not be written.
bool writeUninstallScript(const std::string& path, const std::string& text);

} // namespace zavrin
