#pragma once

#include <QDialog>

class QBoxLayout;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace zavrin {
struct AppSettings;
}

namespace zavrin::dialogs {

class FormatBox;

// Edits the logging settings. OK switches logging off, gives a writer pass in progress time to
// finish, replaces the texts and the interval under the logging lock and only then switches
// logging on again, so that no entry is made from a mix of old and new settings.
class LoggingSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit LoggingSettingsDialog(AppSettings& settings, QWidget* parent = nullptr);

    QCheckBox* enableBox() const { return m_enable; }
    QLineEdit* pathBox() const { return m_path; }
    QPushButton* locateButton() const { return m_locate; }
    QLineEdit* intervalBox() const { return m_interval; }
    QPushButton* entryDefaultButton() const { return m_entryDefault; }
    QPushButton* gHelpButton() const { return m_gHelp; }
    FormatBox* entryFormatBox() const { return m_entryFormat; }
    QPushButton* dateDefaultButton() const { return m_dateDefault; }
    QLineEdit* dateFormatBox() const { return m_dateFormat; }
    QCheckBox* skipBlockedBox() const { return m_skipBlocked; }
    QPushButton* okButton() const { return m_okButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildLayout();
    // Opens at the size its layout asks for, or as much of it as the screen has room for; the
    // parameter lists scroll in what is left.
    void fitToScreen();
    void applyEnablingRule();
    void locate();
    void showGHelp();
    void acceptValues();

    AppSettings& m_settings;
    // Every control that follows the enabling check box.
    QList<QWidget*> m_dependents;
    QList<QGroupBox*> m_groups;
    QBoxLayout* m_groupsRow = nullptr;

    QCheckBox* m_enable = nullptr;
    QLineEdit* m_path = nullptr;
    QPushButton* m_locate = nullptr;
    QLineEdit* m_interval = nullptr;
    QLabel* m_intervalLabel = nullptr;
    QPushButton* m_entryDefault = nullptr;
    QPushButton* m_gHelp = nullptr;
    FormatBox* m_entryFormat = nullptr;
    QPushButton* m_dateDefault = nullptr;
    QLineEdit* m_dateFormat = nullptr;
    QCheckBox* m_skipBlocked = nullptr;
    QLabel* m_skipBlockedLabel = nullptr;
    QPushButton* m_okButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
};

} // namespace zavrin::dialogs
