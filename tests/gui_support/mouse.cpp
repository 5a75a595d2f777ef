#include "gui_support/mouse.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTableView>

namespace zavrin::test {

void click(QWidget* widget, QPoint position, Qt::MouseButton button,
           Qt::KeyboardModifiers modifiers) {
    const QPointF local(position);
    const QPointF global(widget->mapToGlobal(position));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, button, button, modifiers);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, button, Qt::NoButton, modifiers);
    QApplication::sendEvent(widget, &release);
}

void doubleClick(QWidget* widget, QPoint position) {
    click(widget, position);
    const QPointF local(position);
    const QPointF global(widget->mapToGlobal(position));
    QMouseEvent twice(QEvent::MouseButtonDblClick, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &twice);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

void rightClick(QWidget* widget, QPoint position) {
    click(widget, position, Qt::RightButton);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, position, widget->mapToGlobal(position));
    QApplication::sendEvent(widget, &menu);
}

void clickHeading(QTableView& table, int column) {
    QHeaderView* header = table.horizontalHeader();
    const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
    click(header->viewport(), QPoint(x, header->height() / 2));
}

void dragHeadingEdge(QTableView& table, int column, int dx) {
    QHeaderView* header = table.horizontalHeader();
    QWidget* surface = header->viewport();
    const int y = header->height() / 2;
    // Just inside the edge, where the header offers to resize.
    const QPoint start(header->sectionViewportPosition(column) + header->sectionSize(column) - 1,
                       y);
    const auto send = [surface](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        const QPointF local(at);
        QMouseEvent event(type, local, QPointF(surface->mapToGlobal(at)), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(surface, &event);
    };
    send(QEvent::MouseMove, start, Qt::NoButton);
    send(QEvent::MouseButtonPress, start, Qt::LeftButton);
    const int steps = 4;
    for (int step = 1; step <= steps; ++step)
        send(QEvent::MouseMove, start + QPoint(dx * step / steps, 0), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, start + QPoint(dx, 0), Qt::NoButton);
}

} // namespace zavrin::test
