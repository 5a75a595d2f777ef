#include "dialogs/format_box.h"

#include <algorithm>
#include <cmath>

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>

namespace zavrin::dialogs {

namespace {

QString oneLine(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

} // namespace

FormatBox::FormatBox(QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setTabChangesFocus(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void FormatBox::setText(const QString& text) {
    setPlainText(oneLine(text));
    moveCursor(QTextCursor::Start);
}

void FormatBox::fitText(const QString& sample, int width) {
    const QFontMetrics metrics(font());
    const int margin = static_cast<int>(std::ceil(document()->documentMargin()));
    const int chrome = 2 * frameWidth() + 2 * margin;
    const int textWidth = std::max(1, width - chrome - metrics.averageCharWidth());
    const QRect needed = metrics.boundingRect(QRect(0, 0, textWidth, 1 << 20),
                                              Qt::TextWordWrap | Qt::TextWrapAnywhere, sample);
    const int lines = std::max(1, (needed.height() + metrics.lineSpacing() - 1) /
                                      std::max(1, metrics.lineSpacing()));
    setMinimumWidth(width);
    setFixedHeight(lines * metrics.lineSpacing() + chrome + 2);
}

void FormatBox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->ignore();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void FormatBox::insertFromMimeData(const QMimeData* source) {
    if (source && source->hasText())
        insertPlainText(oneLine(source->text()));
}

} // namespace zavrin::dialogs
