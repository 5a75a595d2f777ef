#pragma once

#include "platform/program_launcher.h"
#include "storage/app_settings.h"

#include <functional>

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace zavrin {

// Asks whether a newer version exists; given the About window as owner.
using VersionCheck = std::function<void(QWidget* owner)>;

// The About window: the program's story, the support address with an "E-mail" button, the
// maker's web site, the version check and the build version (the same in both languages).
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    // An empty `versionCheck` leaves its button without effect.
    AboutDialog(const AppSettings& settings, ProgramLauncher& launcher, VersionCheck versionCheck,
                QWidget* parent = nullptr);

    QPushButton* emailButton() const { return m_email; }
    QPushButton* webSiteButton() const { return m_webSite; }
    QPushButton* versionCheckButton() const { return m_versionCheck; }
    QPushButton* closeButton() const { return m_close; }
    QLabel* versionLabel() const { return m_version; }
    QLineEdit* addressBox() const { return m_address; }

    // What the two shell buttons open.
    static LaunchRequest emailRequest();
    static LaunchRequest webSiteRequest();

private:
    QPushButton* m_email;
    QPushButton* m_webSite;
    QPushButton* m_versionCheck;
    QPushButton* m_close;
    QLabel* m_version;
    QLineEdit* m_address;
};

// Runs the About window modally without owner. An empty `versionCheck` asks this build's
// update server.
void showAbout(const AppSettings& settings, ProgramLauncher& launcher,
               VersionCheck versionCheck = {});

} // namespace zavrin
