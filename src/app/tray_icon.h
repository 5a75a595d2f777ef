#pragma once

#include <QIcon>
#include <QObject>

class QSystemTrayIcon;

namespace zavrin {

struct AppSettings;

// The notification-area icon and whether it is added. The added state is kept even where the
// desktop offers no tray, so the window behaves the same with and without one.
class TrayIcon : public QObject {
    Q_OBJECT

public:
    // The clicks the window reacts to.
    enum class Mouse { LeftUp, LeftDoubleClick, RightDown, Other };
    enum class Force { No, Yes };

    TrayIcon(const AppSettings& settings, QIcon icon, QObject* parent = nullptr);
    ~TrayIcon() override;

    bool shown() const { return m_shown; }
    // An icon the user wants there all the time, not only while the window is minimized.
    bool isPermanent() const;
    // Modifies the icon when it is added, otherwise adds it.
    void addOrModify();
    // The upkeep's add: brings back an icon the desktop lost (for example when the tray
    // restarted); an icon that is still there is left alone.
    void addAgain();
    // A permanent icon stays unless forced; an icon that is not added is only touched by force.
    void remove(Force force);
    // Whether the desktop has a tray at all.
    static bool platformHasTray();
    // A click on the icon, from the desktop or from a test; the window hears it as mouse().
    void notify(Mouse click) { emit mouse(click); }

signals:
    void mouse(zavrin::TrayIcon::Mouse mouse);

private:
    void showOnPlatform();

    const AppSettings& m_settings;
    QIcon m_icon;
    QSystemTrayIcon* m_platformIcon = nullptr;
    bool m_shown = false;
};

} // namespace zavrin
