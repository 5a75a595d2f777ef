#pragma once

#include "setup/setup_environment.h"

#include <QDialog>

class QLabel;
class QPushButton;

namespace zavrin {

struct AppSettings;

// The uninstaller window: one button that removes the installation and ends the process with
// code 0. Closing the window removes nothing.
class UninstallerWindow final : public QDialog {
    Q_OBJECT

public:
    UninstallerWindow(AppSettings& settings, SetupEnvironment& environment,
                      QWidget* parent = nullptr);

    QPushButton* removeButton() const { return m_remove; }

private:
    void removeAll();

    AppSettings& m_settings;
    SetupEnvironment& m_environment;
    QLabel* m_label;
    QPushButton* m_remove;
};

// Opens the uninstaller window modally with no owner; returns when it was closed without
// removal.
void runUninstaller(AppSettings& settings, SetupEnvironment& environment);

} // namespace zavrin
