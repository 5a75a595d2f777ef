#include "app/tray_icon.h"

#include "storage/app_settings.h"

#include <QSystemTrayIcon>

namespace zavrin {

TrayIcon::TrayIcon(const AppSettings& settings, QIcon icon, QObject* parent)
    : QObject(parent), m_settings(settings), m_icon(std::move(icon)) {}

TrayIcon::~TrayIcon() = default;

bool TrayIcon::platformHasTray() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool TrayIcon::isPermanent() const {
    return m_settings.showTrayIcon && !m_settings.trayOnlyWhenMinimized;
}

void TrayIcon::showOnPlatform() {
    if (!platformHasTray())
        return;
    if (!m_platformIcon) {
        m_platformIcon = new QSystemTrayIcon(m_icon, this);
        m_platformIcon->setToolTip(QStringLiteral("Halvernstack ZAVRIN"));
        connect(m_platformIcon, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    switch (reason) {
                    case QSystemTrayIcon::Trigger:
                        notify(Mouse::LeftUp);
                        break;
                    case QSystemTrayIcon::DoubleClick:
                        notify(Mouse::LeftDoubleClick);
                        break;
                    case QSystemTrayIcon::Context:
                        notify(Mouse::RightDown);
                        break;
                    default:
                        notify(Mouse::Other);
                        break;
                    }
                });
    }
    m_platformIcon->setIcon(m_icon);
    m_platformIcon->show();
}

void TrayIcon::addOrModify() {
    showOnPlatform();
    m_shown = true;
}

void TrayIcon::addAgain() {
    if (!m_platformIcon || !m_platformIcon->isVisible())
        showOnPlatform();
}

void TrayIcon::remove(Force force) {
    if (force == Force::No && (!m_shown || isPermanent()))
        return;
    if (m_platformIcon)
        m_platformIcon->hide();
    m_shown = false;
}

} // namespace zavrin
