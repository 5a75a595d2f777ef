#pragma once

#include <functional>

#include <QDialog>

class QCheckBox;
class QPushButton;
class QRadioButton;

namespace zavrin {
struct AppSettings;
}

namespace zavrin::dialogs {

// Edits the tray, rate-unit, restart, start-minimized and minimize-on-close settings. "Apply"
// stores them and tells the main window at once; values applied stay even after Cancel.
class MiscSettingsDialog : public QDialog {
    Q_OBJECT
public:
    // `settingsChanged` is the main window's handler of the settings-changed message; it runs
    // to its end before Apply goes on.
    MiscSettingsDialog(AppSettings& settings, std::function<void()> settingsChanged,
                       QWidget* parent = nullptr);

    QCheckBox* showTrayIconBox() const { return m_showTrayIcon; }
    QCheckBox* onlyWhenMinimizedBox() const { return m_onlyWhenMinimized; }
    QCheckBox* hideTaskbarButtonBox() const { return m_hideTaskbarButton; }
    QCheckBox* bitsPerSecondBox() const { return m_bitsPerSecond; }
    QRadioButton* restartAutomaticallyButton() const { return m_restartAutomatically; }
    QRadioButton* restartPromptButton() const { return m_restartPrompt; }
    QRadioButton* restartNeverButton() const { return m_restartNever; }
    QCheckBox* startMinimizedBox() const { return m_startMinimized; }
    QCheckBox* minimizeOnCloseBox() const { return m_minimizeOnClose; }
    QPushButton* okButton() const { return m_okButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QPushButton* applyButton() const { return m_applyButton; }

private:
    void buildLayout();
    void applyEnablingRule();
    void apply();
    void acceptValues();

    AppSettings& m_settings;
    std::function<void()> m_settingsChanged;
    bool m_applied = false;

    QCheckBox* m_showTrayIcon = nullptr;
    QCheckBox* m_onlyWhenMinimized = nullptr;
    QCheckBox* m_hideTaskbarButton = nullptr;
    QCheckBox* m_bitsPerSecond = nullptr;
    QRadioButton* m_restartAutomatically = nullptr;
    QRadioButton* m_restartPrompt = nullptr;
    QRadioButton* m_restartNever = nullptr;
    QCheckBox* m_startMinimized = nullptr;
    QCheckBox* m_minimizeOnClose = nullptr;
    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_applyButton = nullptr;
};

} // namespace zavrin::dialogs
