#pragma once

#include <QPlainTextEdit>

namespace zavrin::dialogs {

// An edit box for one line of text that wraps onto as many lines as it needs to show it whole:
// a log entry format is longer than any single-line box a dialog has room for. A format is one
// line, so Enter belongs to the dialog (its default button), Tab moves on, and line breaks in
// pasted text become blanks.
class FormatBox : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit FormatBox(QWidget* parent = nullptr);

    QString text() const { return toPlainText(); }
    // Replaces the text (line breaks become blanks) and puts the cursor at its start.
    void setText(const QString& text);
    // Makes the box tall enough to show `sample` whole when it is `width` pixels wide, and at
    // least that wide; a wider box needs no more lines.
    void fitText(const QString& sample, int width);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
};

} // namespace zavrin::dialogs
