#pragma once

#include "logging/ui_language.h"

#include <QDialog>

class QCloseEvent;
class QKeyEvent;
class QPushButton;

namespace zavrin {

// Asks, in both languages at once, for the interface language and writes it into the value it
// was given. It can only be left through its two buttons: no close box, Escape does nothing,
// Enter chooses English. A window manager that draws a close button anyway (Openbox keeps one
// whatever a window asks for) gets a working one: it chooses English, as Enter does.
class LanguageDialog : public QDialog {
    Q_OBJECT
public:
    explicit LanguageDialog(UiLanguage& language, QWidget* parent = nullptr);

    QPushButton* englishButton() const { return m_english; }
    QPushButton* germanButton() const { return m_german; }

    // Rejecting (the dialog's Cancel) is ignored.
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void choose(UiLanguage language);

    UiLanguage& m_language;
    QPushButton* m_english;
    QPushButton* m_german;
};

// Runs the dialog modally without owner and returns the choice.
UiLanguage chooseLanguage();

} // namespace zavrin
