#include "dialogs/text_message_dialog.h"

#include "dialogs/dialog_texts.h"
#include "platform/atomic_file.h"
#include "toolkit/toolkit.h"
#include "toolkit/toolkit_screen.h"

#include <algorithm>
#include <string_view>

#include <QApplication>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

namespace zavrin {

namespace {

// The frame the other platform draws around a dialog's client area: border plus dialog frame.
constexpr int frameWidth = 1 + 3;
constexpr int margin = 4;

} // namespace

TextMessageDialog::TextMessageDialog(const QString& text, const QString& title, int width,
                                     int height, UiLanguage language, QWidget* parent)
    : QDialog(parent), m_text(text), m_language(language) {
    setObjectName(QStringLiteral("textMessageDialog"));
    setWindowTitle(title);
    setWindowIcon(QApplication::windowIcon());

    const QScreen* screen = QGuiApplication::primaryScreen();
    // The width and height name the whole window; the client area is what the frame leaves. A
    // size the screen has no room for is held to the room there is, frame included; the text
    // scrolls.
    if (screen) {
        const QRect area = screen->availableGeometry();
        const QMargins frame = toolkit::frameMargins(*this);
        width = std::min(width, area.width() - frame.left() - frame.right() + 2 * frameWidth);
        height = std::min(height, area.height() - frame.top() - frame.bottom() + 2 * frameWidth);
    }
    const int clientWidth = width - 2 * frameWidth;
    const int clientHeight = height - 2 * frameWidth;
    setFixedSize(clientWidth, clientHeight);
    if (screen) {
        const QRect area = screen->availableGeometry();
        const int caption = style()->pixelMetric(QStyle::PM_TitleBarHeight);
        move(area.left() + (area.width() - width) / 2,
             area.top() + (area.height() - (height + caption)) / 2);
    }

    m_textBox = new QPlainTextEdit(this);
    m_textBox->setObjectName(QStringLiteral("textBox"));
    m_textBox->setReadOnly(true);
    m_textBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_textBox->setGeometry(margin, margin, width - 2 * (frameWidth + margin), height - 45);
    // The box shows lines; the CR of each CR LF would show as a stray glyph.
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_textBox->setPlainText(shown);

    m_continue =
        new QPushButton(toolkit::textFor(dialogs::textMessageText::continueButton, language), this);
    m_continue->setObjectName(QStringLiteral("continueButton"));
    m_continue->setDefault(true);
    m_save = new QPushButton(toolkit::textFor(dialogs::textMessageText::save, language), this);
    m_save->setObjectName(QStringLiteral("saveButton"));
    m_save->setAutoDefault(false);
    for (QPushButton* button : {m_continue, m_save})
        button->resize(button->sizeHint());
    m_save->move(8, height - 35);
    // Centred, unless a longer "Save" text would reach under it.
    const int centred = (clientWidth - m_continue->width()) / 2;
    m_continue->move(std::max(centred, m_save->x() + m_save->width() + margin), height - 35);

    connect(m_continue, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_save, &QPushButton::clicked, this, [this] { saveToChosenFile(); });
}

bool TextMessageDialog::saveTo(const QString& path) const {
    const QByteArray bytes = m_text.toUtf8();
    // The user's file, as the settings file is: a link is followed only as the kernel's rule for
    // shared folders would follow it, and a planted one is never written through.
    return writeFileAtomically(
               path.toStdString(),
               std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), 0644,
               ExistingFile::Update)
        .ok();
}

void TextMessageDialog::saveToChosenFile() {
    toolkit::WaitCursor waitCursor;
    const QString path = toolkit::chooseFileToSave(
        this, QString(), QString(),
        toolkit::textFor(dialogs::commonText::textFileFilter, m_language), QStringLiteral("txt"));
    if (path.isEmpty())
        return;
    // A file that cannot be created is not reported; the dialog stays open either way.
    saveTo(path);
}

void showTextMessage(const QString& text, const QString& title, int width, int height,
                     UiLanguage language, QWidget* parent) {
    TextMessageDialog dialog(text, title, width, height, language, parent);
    // Modal before it is shown: exec() cannot make an already visible window modal.
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    dialog.exec();
}

} // namespace zavrin
