#pragma once

#include <QString>

class QWidget;

namespace zavrin::test {

// Types `text` into `widget` key by key, as a person at the keyboard would.
void typeText(QWidget* widget, const QString& text);
// Presses and releases one key (Qt::Key_Delete, Qt::Key_Return, ...) on `widget`.
void pressKey(QWidget* widget, int key);
// Selects the whole text of a line edit (or a combo box's edit) and types over it.
void replaceText(QWidget* widget, const QString& text);

} // namespace zavrin::test
