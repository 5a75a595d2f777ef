#include "gui_support/font_size.h"

#include <QApplication>

namespace zavrin::test {

ApplicationFontSize::ApplicationFontSize(int pointSize) : m_before(QApplication::font()) {
    QFont font = m_before;
    font.setPointSize(pointSize);
    QApplication::setFont(font);
}

ApplicationFontSize::~ApplicationFontSize() {
    QApplication::setFont(m_before);
}

} // namespace zavrin::test
