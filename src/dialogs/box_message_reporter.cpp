#include "dialogs/box_message_reporter.h"

#include "toolkit/toolkit.h"

namespace zavrin::dialogs {

void BoxMessageReporter::showError(const std::string& text) {
    toolkit::messageBox(nullptr, toolkit::fromText(text), QString(), toolkit::Buttons::Ok,
                        toolkit::Icon::Error);
}

} // namespace zavrin::dialogs
