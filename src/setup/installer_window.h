#pragma once

#include "setup/install_action.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace zavrin {

struct AppSettings;

// The installer window: the target folder and five options, and the install button. Closing
// it, by the close box or Escape, asks first; Yes ends the process with code 0. After a
// successful installation it closes with result 0.
class InstallerWindow final : public QDialog {
    Q_OBJECT

public:
    InstallerWindow(AppSettings& settings, SetupEnvironment& environment,
                    QWidget* parent = nullptr);

    QLineEdit* directoryField() const { return m_directory; }
    QCheckBox* startMenuBox() const { return m_startMenu; }
    QCheckBox* desktopBox() const { return m_desktop; }
    QCheckBox* allUsersBox() const { return m_allUsers; }
    QCheckBox* runWhenDoneBox() const { return m_runWhenDone; }
    QCheckBox* serviceBox() const { return m_service; }
    QPushButton* installButton() const { return m_install; }

    // The folder offered first: Program Files + "Halvernstack ZAVRIN 1.0/".
    static std::string defaultDirectory(const SetupEnvironment& environment);

public slots:
    // Escape and the close box come here: ask before quitting.
    void reject() override;

private:
    void install();

    AppSettings& m_settings;
    SetupEnvironment& m_environment;
    QLabel* m_directoryLabel;
    QLineEdit* m_directory;
    QCheckBox* m_startMenu;
    QCheckBox* m_desktop;
    QCheckBox* m_allUsers;
    QCheckBox* m_runWhenDone;
    QCheckBox* m_service;
    QPushButton* m_install;
};

// Opens the installer window modally with no owner; returns when it has closed.
void runInstaller(AppSettings& settings, SetupEnvironment& environment);

} // namespace zavrin
