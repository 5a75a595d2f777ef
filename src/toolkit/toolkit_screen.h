#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

// Windows on the screen they open on: whole, with their frame, inside the area that the panels
// and docks leave.
namespace zavrin::toolkit {

// What the window manager puts around `window`: its own frame once it has one, else the frame of
// `owner` (the same manager draws both), else about a title bar and a border in the window's font.
QMargins frameMargins(const QWidget& window, const QWidget* owner = nullptr);

// The screen a window with the client rectangle `client` opens on: the one holding its centre,
// else the one it overlaps most, else the primary screen. Null without any screen.
QScreen* screenFor(const QRect& client);

// `client` moved (and, where it is larger, made smaller, but not below `minimum`) so that it
// lies inside `available` together with `frame` around it; a window larger than the area
// whatever it does keeps its top-left corner in the area.
QRect fitClientInto(const QRect& client, const QMargins& frame, const QRect& available,
                    const QSize& minimum = QSize(0, 0));

// Makes every dialog fit the available area of its screen when it is first shown: a dialog whose
// contents need more than that gets them in a scroll area, sized to the area. Call once, after
// the application object exists.
void keepDialogsOnScreen();

// The same for one window now: true when its contents had to go into a scroll area.
bool fitToScreen(QWidget& window);

} // namespace zavrin::toolkit
