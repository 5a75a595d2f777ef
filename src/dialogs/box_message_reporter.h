#pragma once

#include "engine/message_reporter.h"

namespace zavrin::dialogs {

// Shows the resolver's errors the way the resolver's boxes appear: no owner, the default
// caption, an error icon and an OK button.
class BoxMessageReporter final : public MessageReporter {
public:
    void showError(const std::string& text) override;
};

} // namespace zavrin::dialogs
