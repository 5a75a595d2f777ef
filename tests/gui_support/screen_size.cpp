#include "gui_support/font_size.h"

#if __has_include(<qpa/qplatformnativeinterface.h>)
#include <qpa/qplatformnativeinterface.h>
#define ZAVRIN_HAVE_NATIVE_INTERFACE 1
#endif

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QScreen>

namespace zavrin::test {

namespace {

// Sets the first screen's size; the previous size through `before`. False when it cannot.
bool resizeFirstScreen(int width, int height, int* beforeWidth, int* beforeHeight) {
#ifdef ZAVRIN_HAVE_NATIVE_INTERFACE
    if (QGuiApplication::platformName() != QStringLiteral("offscreen"))
        return false;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    if (!native)
        return false;
    // The offscreen platform's own configuration calls, by name.
    using Get = QJsonObject (*)(QPlatformNativeInterface*);
    using Set = void (*)(const QJsonObject&, QPlatformNativeInterface*);
    auto get = reinterpret_cast<Get>(native->nativeResourceForIntegration("configuration"));
    auto set = reinterpret_cast<Set>(native->nativeResourceForIntegration("setConfiguration"));
    if (!get || !set)
        return false;
    QJsonObject configuration = get(native);
    QJsonArray screens = configuration.value(QStringLiteral("screens")).toArray();
    if (screens.isEmpty())
        return false;
    QJsonObject first = screens.at(0).toObject();
    if (beforeWidth)
        *beforeWidth = first.value(QStringLiteral("width")).toInt(800);
    if (beforeHeight)
        *beforeHeight = first.value(QStringLiteral("height")).toInt(800);
    first.insert(QStringLiteral("width"), width);
    first.insert(QStringLiteral("height"), height);
    screens.replace(0, first);
    configuration.insert(QStringLiteral("screens"), screens);
    set(configuration, native);
    // The screen learns its new size through events; the caller places windows on it at once.
    for (int pass = 0; pass < 100; ++pass) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (screen && screen->geometry().size() == QSize(width, height))
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
#else
    (void)width;
    (void)height;
    (void)beforeWidth;
    (void)beforeHeight;
    return false;
#endif
}

} // namespace

OffscreenScreenSize::OffscreenScreenSize(int width, int height)
    : m_applied(resizeFirstScreen(width, height, &m_width, &m_height)) {}

OffscreenScreenSize::~OffscreenScreenSize() {
    if (m_applied)
        resizeFirstScreen(m_width, m_height, nullptr, nullptr);
}

} // namespace zavrin::test
