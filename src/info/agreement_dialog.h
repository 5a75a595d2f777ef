#pragma once

#include "storage/app_settings.h"
#include "toolkit/toolkit.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QShowEvent;

namespace zavrin {

// The end user agreement. The accept button stays disabled until the reader has reached the
// end of the text once (by scroll bar, keyboard or wheel); the default button declines, so Enter
// declines, and so do Escape and the close box.
class AgreementDialog : public QDialog {
    Q_OBJECT
public:
    explicit AgreementDialog(const AppSettings& settings, QWidget* parent = nullptr);

    // True only when the accept button ended the window.
    bool accepted() const { return m_accepted; }

    QPlainTextEdit* textBox() const { return m_textBox; }
    QPushButton* declineButton() const { return m_decline; }
    QPushButton* acceptButton() const { return m_accept; }

    // Timer of the gate: checks every 10 ms whether the end of the text has been reached.
    static constexpr int gateTimerId = 10;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void checkScrolledToEnd();

    bool m_accepted = false;
    QPlainTextEdit* m_textBox;
    QPushButton* m_decline;
    QPushButton* m_accept;
    toolkit::WindowTimers m_timers{this};
};

// Runs the agreement window modally without owner; true when the user accepted.
bool runAgreement(const AppSettings& settings);

} // namespace zavrin
