#pragma once

#include "logging/ui_language.h"

#include <string>

// What the program says on standard error, in both languages, where no window can be seen or
// where a window would stand in the way of another copy.
namespace zavrin::unattended_texts {

// The language of the settings in use, for texts said where no settings record is at hand (a
// signal's thread). English until the start-up routine has loaded the settings.
void useLanguage(UiLanguage language);
UiLanguage languageInUse();

// No settings file could be used: the defaults in `language` are taken and saved to `path`.
std::string defaultsTaken(const std::string& path, UiLanguage language);
// The agreement window cannot be shown, so it counts as declined.
const char* agreementNeedsDisplay(UiLanguage language);
// The uninstaller window cannot be shown.
const char* uninstallerNeedsDisplay(UiLanguage language);
// Another running copy holds `path`; this one does not start.
std::string settingsInUse(const std::string& path, UiLanguage language);
// This copy may not take the lock of `path` for writing (`reason`); it runs, but leaves that
// file unchanged.
std::string settingsKept(const std::string& path, const std::string& reason, UiLanguage language);
// The settings file `path` is refused for `reason` (a link that is not followed, something at its
// lock's name that is no lock file); this copy does not start.
std::string settingsRefused(const std::string& path, const std::string& reason,
                            UiLanguage language);
// A SIGHUP reached the service; it runs on.
const char* hangupIgnored(UiLanguage language);

} // namespace zavrin::unattended_texts
