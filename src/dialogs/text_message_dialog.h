#pragma once

#include "logging/ui_language.h"

#include <QDialog>
#include <QString>

class QPlainTextEdit;
class QPushButton;

namespace zavrin {

// A longer text in a scrolling read-only box, with "Continue" and "Save to text file". The text's
// line breaks are CR LF; a save writes its bytes exactly.
class TextMessageDialog : public QDialog {
    Q_OBJECT
public:
    TextMessageDialog(const QString& text, const QString& title, int width, int height,
                      UiLanguage language, QWidget* parent = nullptr);

    QPlainTextEdit* textBox() const { return m_textBox; }
    QPushButton* continueButton() const { return m_continue; }
    QPushButton* saveButton() const { return m_save; }

    // Writes the text to `path` (replacing the file); false when it cannot be created.
    bool saveTo(const QString& path) const;

private:
    void saveToChosenFile();

    QString m_text;
    UiLanguage m_language;
    QPlainTextEdit* m_textBox;
    QPushButton* m_continue;
    QPushButton* m_save;
};

// Shows the dialog modally (width and height in pixels) and returns when it closes.
void showTextMessage(const QString& text, const QString& title, int width, int height,
                     UiLanguage language, QWidget* parent = nullptr);

} // namespace zavrin
