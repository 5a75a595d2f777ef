#pragma once

#include "storage/app_settings.h"

#include <QDialog>

class QButtonGroup;
class QCloseEvent;
class QKeyEvent;
class QPlainTextEdit;
class QPushButton;

namespace zavrin {

// Two help topics, one shown at a time. Opens on the topic chosen last time; leaving with Close
// or the close box remembers the checked topic in `helpTopic`, leaving with Escape does not.
class HelpDialog : public QDialog {
    Q_OBJECT
public:
    explicit HelpDialog(AppSettings& settings, QWidget* parent = nullptr);

    QPushButton* topicButton(int topic) const;
    QPlainTextEdit* textBox() const { return m_textBox; }
    QPushButton* closeButton() const { return m_close; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showTopic(int topic);
    void storeCheckedTopic();

    AppSettings& m_settings;
    QButtonGroup* m_topics;
    QPlainTextEdit* m_textBox;
    QPushButton* m_close;
    bool m_leavingByEscape = false;
};

// Runs the help window modally without owner.
void showHelp(AppSettings& settings);

} // namespace zavrin
