#include "gui_support/typing.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>

namespace zavrin::test {

void typeText(QWidget* widget, const QString& text) {
    // Keys go where the focus is, so a field that moves the focus on sees the rest go there.
    widget->setFocus(Qt::OtherFocusReason);
    for (const QChar character : text) {
        QWidget* target = widget->window()->focusWidget();
        if (!target)
            target = widget;
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(character));
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(character));
        QApplication::sendEvent(target, &release);
    }
}

void pressKey(QWidget* widget, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

void replaceText(QWidget* widget, const QString& text) {
    QLineEdit* edit = qobject_cast<QLineEdit*>(widget);
    if (!edit)
        if (auto* combo = qobject_cast<QComboBox*>(widget))
            edit = combo->lineEdit();
    if (!edit)
        return;
    edit->selectAll();
    if (text.isEmpty())
        pressKey(edit, Qt::Key_Delete);
    else
        typeText(edit, text);
}

} // namespace zavrin::test
