#pragma once

#include <string>

namespace zavrin {

// Where the engine's helpers show an error box when the caller wants messages. The windows
// implement it with a message box without owner; the engine never shows anything itself.
class MessageReporter {
public:
    virtual ~MessageReporter() = default;
    virtual void showError(const std::string& text) = 0;
};

} // namespace zavrin
