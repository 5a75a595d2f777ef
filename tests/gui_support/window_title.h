#pragma once

#include <optional>

#include <QString>

namespace zavrin::test {

// The title as Qt's X11 platform hands it to the window manager (_NET_WM_NAME): the window's
// own title, to which the platform adds " — " and the application's display name when the
// application has one. Empty where this build lacks Qt's platform headers.
std::optional<QString> windowSystemTitle(const QString& title);

} // namespace zavrin::test
