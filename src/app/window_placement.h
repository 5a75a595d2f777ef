#pragma once

#include "storage/app_settings.h"

#include <QRect>

class QWidget;

namespace zavrin {

// Where a window with a remembered place opens: the saved client rectangle (left, top, right,
// bottom), moved and if need be made smaller so that it lies, frame included, inside the
// available area of the screen it opens on, but not below the window's minimum size. That screen
// is the one holding the rectangle's centre, else the one it overlaps most, else the primary.
QRect placeOnScreen(const WindowRect& saved, const QWidget& window);

// The size a window without a remembered place opens with: what it asks for, within the
// available area of its screen.
QSize sizeOnScreen(const QWidget& window);

} // namespace zavrin
