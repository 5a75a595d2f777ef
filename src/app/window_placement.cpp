/*
 * Works out where a window opens and how large it is, leaving the fitting to
 * toolkit::fitClientInto(), which is given the frame margins because the rectangles here do not
 * include the frame.
 */
#include "app/window_placement.h"

#include "toolkit/toolkit_screen.h"

#include <QScreen>
#include <QWidget>

namespace zavrin {

QRect placeOnScreen(const WindowRect& saved, const QWidget& window) {
    const QRect client(saved.left, saved.top, saved.right - saved.left, saved.bottom - saved.top);
    const QScreen* screen = toolkit::screenFor(client);
    if (!screen)
        return client;
    return toolkit::fitClientInto(client, toolkit::frameMargins(window),
                                  screen->availableGeometry(), window.minimumSize());
}

QSize sizeOnScreen(const QWidget& window) {
    const QScreen* screen = window.screen();
    const QSize wanted = window.sizeHint().expandedTo(window.minimumSize());
    if (!screen)
        return wanted;
    // Just the size of the fitted rectangle is used; the area's top left corner is merely a
    // starting place that lies on the screen.
    return toolkit::fitClientInto(QRect(screen->availableGeometry().topLeft(), wanted),
                                  toolkit::frameMargins(window), screen->availableGeometry(),
                                  window.minimumSize())
        .size();
}

} // namespace zavrin
