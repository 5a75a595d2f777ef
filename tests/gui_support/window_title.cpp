#include "gui_support/window_title.h"

#if __has_include(<qpa/qplatformwindow.h>)
#include <qpa/qplatformwindow.h>
#define ZAVRIN_HAVE_PLATFORM_WINDOW 1
#endif

namespace zavrin::test {

#ifdef ZAVRIN_HAVE_PLATFORM_WINDOW
namespace {

// Reaches the formatting the platform windows use for their titles.
struct TitleFormat : QPlatformWindow {
    using QPlatformWindow::formatWindowTitle;
};

} // namespace
#endif

std::optional<QString> windowSystemTitle(const QString& title) {
#ifdef ZAVRIN_HAVE_PLATFORM_WINDOW
    // The separator the X11 platform puts before the display name.
    return TitleFormat::formatWindowTitle(title, QString::fromUtf8(" \u2014 "));
#else
    (void)title;
    return std::nullopt;
#endif
}

} // namespace zavrin::test
