#include "gui_support/modal_answerer.h"

#include <cstdio>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QVariant>

#include <gtest/gtest.h>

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

void chooseInFileDialog(QWidget* modal, const QString& path) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr) << "expected a file dialog";
    // Bounded: a dialog that never takes the choice fails its test instead of hanging it.
    constexpr int attempts = 500;
    auto* retry = new QTimer(dialog);
    retry->setInterval(20);
    QObject::connect(
        retry, &QTimer::timeout, dialog, [retry, dialog, path, left = attempts]() mutable {
            if (!dialog->isVisible() || left-- == 0) {
                if (dialog->isVisible()) {
                    ADD_FAILURE() << "the file dialog did not take " << path.toStdString();
                    dialog->reject();
                }
                retry->stop();
                return;
            }
            // selectFile() leaves the name box alone while it has the focus.
            if (QWidget* focused = dialog->focusWidget())
                focused->clearFocus();
            dialog->selectFile(path);
            static_cast<QDialog*>(dialog)->accept();
        });
    retry->start();
}

void chooseInNextFileDialog(ModalAnswerer& answerer, const QString& path, QString* openedIn) {
    answerer.onNextModal([path, openedIn](QWidget* modal) {
        if (auto* fileDialog = qobject_cast<QFileDialog*>(modal))
            *openedIn = QDir(fileDialog->directory()).absolutePath();
        chooseInFileDialog(modal, path);
    });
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
