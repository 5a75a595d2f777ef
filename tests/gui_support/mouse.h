#pragma once

#include <QPoint>
#include <Qt>

class QTableView;
class QWidget;

namespace zavrin::test {

// Presses and releases `button` at `position` in `widget`, as a person's click does.
void click(QWidget* widget, QPoint position, Qt::MouseButton button = Qt::LeftButton,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// A left double click: a click, then the double-click press and its release.
void doubleClick(QWidget* widget, QPoint position);
// A right click followed by the context-menu request the platform sends with it.
void rightClick(QWidget* widget, QPoint position);
// A click in the middle of a table's column heading.
void clickHeading(QTableView& table, int column);
// Drags the right edge of a column's heading by `dx` pixels with the left button, as a person
// widens (dx > 0) or narrows a column.
void dragHeadingEdge(QTableView& table, int column, int dx);

} // namespace zavrin::test
