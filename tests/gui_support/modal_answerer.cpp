#include "gui_support/modal_answerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QVariant>

namespace zavrin::test {

namespace {

QString plain(QString text) {
    return text.remove(QLatin1Char('&'));
}

} // namespace

bool pressButton(QMessageBox* box, const QString& text) {
    for (QAbstractButton* button : box->buttons())
        if (plain(button->text()).compare(plain(text), Qt::CaseInsensitive) == 0) {
            button->click();
            return true;
        }
    return false;
}

ModalAnswerer::ModalAnswerer() {
    m_timer.setInterval(10);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { poll(); });
    m_timer.start();
}

void ModalAnswerer::answerMessageBoxes(QStringList buttonTexts) {
    m_buttons = std::move(buttonTexts);
    m_next = 0;
}

void ModalAnswerer::onNextModal(std::function<void(QWidget*)> action) {
    m_action = std::move(action);
}

void ModalAnswerer::answer(QMessageBox* box) {
    m_texts << box->text();
    m_titles << box->windowTitle();
    m_widths << box->width();
    const QString wanted = m_buttons.isEmpty()
                               ? QString()
                               : m_buttons[std::min<qsizetype>(m_next, m_buttons.size() - 1)];
    ++m_next;
    if (wanted.isEmpty() || !pressButton(box, wanted))
        box->reject();
}

void ModalAnswerer::poll() {
    // A handled window is marked, so that a later window at the same address is still seen.
    static const char* handled = "zavrinTestHandled";
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal->property(handled).toBool())
        return;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        if (!m_buttons.isEmpty()) {
            modal->setProperty(handled, true);
            answer(box);
        }
    } else if (m_action) {
        modal->setProperty(handled, true);
        auto action = std::move(m_action);
        m_action = nullptr;
        action(modal);
    }
}

} // namespace zavrin::test
