#pragma once

#include "info/version_check.h"
#include "logging/ui_language.h"

class QWidget;

namespace zavrin {

class ProgramLauncher;

// The check button of the About window: asks the server under the wait cursor and tells the
// user what the answer means. On "newer version" and Yes it opens the description page.
void runVersionCheck(QWidget* owner, UiLanguage language, const UpdateServer& server,
                     ProgramLauncher& launcher);

} // namespace zavrin
