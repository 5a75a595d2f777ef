#include "toolkit/toolkit.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <QGuiApplication>
#include <QWidget>

#if defined(ZAVRIN_HAVE_XCB)
#include <xcb/xcb.h>
#endif

namespace zavrin::toolkit {

namespace {

#if defined(ZAVRIN_HAVE_XCB) && QT_CONFIG(xcb)
// The Motif window manager hints, which X11 window managers read for a window's caption.
constexpr uint32_t hintsFunctions = 1u << 0;
constexpr uint32_t hintsDecorations = 1u << 1;
constexpr uint32_t functionMove = 1u << 2;
constexpr uint32_t decorationBorder = 1u << 1;
constexpr uint32_t decorationTitle = 1u << 3;

xcb_atom_t atomNamed(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}
#endif

} // namespace

void requestTitleOnlyCaption(QWidget& window) {
#if defined(ZAVRIN_HAVE_XCB) && QT_CONFIG(xcb)
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        return;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    // Qt writes these hints when it creates the window, offering every function when a window
    // asks for none, so the manager would draw a close button that does nothing; they are
    // replaced before the window is mapped. Moving stays.
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_atom_t hints = atomNamed(connection, "_MOTIF_WM_HINTS");
    if (hints == XCB_ATOM_NONE)
        return;
    const uint32_t values[5] = {hintsFunctions | hintsDecorations, functionMove,
                                decorationBorder | decorationTitle, 0, 0};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, hints, hints, 32, 5, values);
    xcb_flush(connection);
#else
    (void)window;
#endif
}

} // namespace zavrin::toolkit
