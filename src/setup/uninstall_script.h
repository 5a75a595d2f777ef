#pragma once

#include "logging/ui_language.h"

#include <string>

namespace zavrin {

// A text as one word of a POSIX shell: in single quotes, each single quote inside written as
// '\''. Nothing inside is ever expanded: no variables, commands or globs.
std::string shellQuoted(const std::string& text);

// "<folder>/Halvernstack ZAVRIN1.0.sh" (no blank between title and version).
std::string uninstallScriptPath(const std::string& folder);

// A new folder of this user's alone (mode 0700, made by mkdtemp) inside the temporary folder, for
// the script: a fixed name in a shared temporary folder could be taken first by another user, as
// a file that blocks the script or a folder that holds it. Empty when none could be made.
std::string makeScriptFolder(const std::string& temporaryFolder);

// The script that removes what a running program cannot remove itself: in the folder of
// `executablePath` (the installed copy) that executable, zavrinctl beside it and its settings
// file, then the folder unless it still holds other files, then the script at `scriptPath`
// itself and the folder it is in, once empty. Every path is quoted.
// German texts for language 1, English otherwise.
std::string uninstallScriptText(const std::string& executablePath, const std::string& scriptPath,
                                UiLanguage language);

// Writes the script to `path` through a new file renamed into place, so that whatever stands at
// the name is replaced, never written through. False when it could not be written.
bool writeUninstallScript(const std::string& path, const std::string& text);

} // namespace zavrin
