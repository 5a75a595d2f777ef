#pragma once

#include <functional>

#include <QString>
#include <QStringList>
#include <QTimer>

class QMessageBox;
class QWidget;

namespace zavrin::test {

// Answers modal windows the way a person would: it waits for the next modal window to open,
// records it and acts on it. Install before the call that opens the window.
class ModalAnswerer {
public:
    ModalAnswerer();

    // Every QMessageBox that opens is answered with the button whose text (without '&')
    // matches one of `buttonTexts` in turn (one per box; the last repeats), and its text and
    // title are recorded.
    void answerMessageBoxes(QStringList buttonTexts);
    // Runs `action` on the next modal widget of any kind (a dialog of our own).
    void onNextModal(std::function<void(QWidget*)> action);

    const QStringList& texts() const { return m_texts; }
    const QStringList& titles() const { return m_titles; }
    // The width of each box as it was shown.
    const QList<int>& widths() const { return m_widths; }
    int boxesSeen() const { return static_cast<int>(m_texts.size()); }

private:
    void poll();
    void answer(QMessageBox* box);

    QStringList m_buttons;
    int m_next = 0;
    std::function<void(QWidget*)> m_action;
    QStringList m_texts;
    QStringList m_titles;
    QList<int> m_widths;
    QTimer m_timer;
};

// Presses the button of `box` labelled `text` (ignoring '&'); false when there is none.
bool pressButton(QMessageBox* box, const QString& text);

// Types `path` into the file dialog `modal` and accepts it as the dialog's own button does. The
// accept runs from a timer of the dialog's, never inside the answerer's turn, so that a question
// the dialog asks meanwhile (replace the file?) can be answered; it is repeated until the dialog
// closes (bounded). Fails the test when `modal` is no file dialog or never takes the path.
void chooseInFileDialog(QWidget* modal, const QString& path);

// Answers the next modal window, a file dialog, with `path`, recording the folder it opened in.
void chooseInNextFileDialog(ModalAnswerer& answerer, const QString& path, QString* openedIn);

} // namespace zavrin::test
