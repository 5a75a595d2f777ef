#include "toolkit/toolkit_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace zavrin::toolkit {

namespace {

// A dark blue tile with two arrows passing each other: traffic forwarded both ways.
QPixmap drawIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 32.0, size / 32.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1f, 0x3f, 0x7a));
    painter.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);

    auto arrow = [&](qreal y, bool right, const QColor& color) {
        QPainterPath path;
        if (right) {
            path.moveTo(5, y - 2);
            path.lineTo(19, y - 2);
            path.lineTo(19, y - 6);
            path.lineTo(27, y);
            path.lineTo(19, y + 6);
            path.lineTo(19, y + 2);
            path.lineTo(5, y + 2);
        } else {
            path.moveTo(27, y - 2);
            path.lineTo(13, y - 2);
            path.lineTo(13, y - 6);
            path.lineTo(5, y);
            path.lineTo(13, y + 6);
            path.lineTo(13, y + 2);
            path.lineTo(27, y + 2);
        }
        path.closeSubpath();
        painter.setBrush(color);
        painter.drawPath(path);
    };
    arrow(11, true, QColor(0xf2, 0xc1, 0x2e));
    arrow(22, false, QColor(0xe8, 0xee, 0xf8));
    return pixmap;
}

} // namespace

QIcon programIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64})
        icon.addPixmap(drawIcon(size));
    return icon;
}

} // namespace zavrin::toolkit
