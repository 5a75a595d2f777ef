#include "dialogs/text_message_dialog.h"
#include "gui_support/modal_answerer.h"
#include "support/test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

const QString maxSessionsText = QString::fromUtf8(
    "Max Sessions information\r\n\r\nThe highest number of sessions that may run at once.\r\n"
    "Umlaute: äöü ß\r\nLast line without break");

// Accepts the save file dialog with `path`, or cancels it when `path` is empty.
void answerFileDialog(QWidget* modal, const QString& path) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    if (path.isEmpty()) {
        dialog->reject();
        return;
    }
    test::chooseInFileDialog(dialog, path);
}

TEST(TextMessageDialog, ButtonsStandSideBySideInBothLanguages) {
    for (const UiLanguage language : {languageEnglish, languageGerman}) {
        SCOPED_TRACE(language ? "German" : "English");
        TextMessageDialog dialog(maxSessionsText, QStringLiteral("Max Sessions information"), 350,
                                 300, language);
        dialog.show();
        const QPushButton* save = dialog.saveButton();
        const QPushButton* next = dialog.continueButton();
        EXPECT_FALSE(save->geometry().intersects(next->geometry()));
        EXPECT_LE(next->geometry().right(), dialog.width());
    }
}

TEST(TextMessageDialog, SaveWritesExactlyTheShownBytesAndStaysOpen) {
    test::TemporaryDirectory dir;
    const QString path = QString::fromStdString(dir.file("max sessions.txt"));
    TextMessageDialog dialog(maxSessionsText, QStringLiteral("Max Sessions"), 350, 300,
                             languageEnglish);
    test::ModalAnswerer answerer;
    bool openAfterSave = false;
    QTimer::singleShot(30, &dialog, [&] {
        // Set only now: the text window itself is the first modal window.
        answerer.onNextModal([&](QWidget* modal) { answerFileDialog(modal, path); });
        dialog.saveButton()->click();
        openAfterSave = dialog.isVisible();
        dialog.continueButton()->click();
    });
    QTimer::singleShot(10000, &dialog, [&] { dialog.done(99); });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_TRUE(openAfterSave);
    EXPECT_EQ(test::readFile(path.toStdString()), maxSessionsText.toUtf8().toStdString());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(TextMessageDialog, CancelledSaveWritesNothingAndRestoresTheCursor) {
    test::TemporaryDirectory dir;
    TextMessageDialog dialog(maxSessionsText, QStringLiteral("Max Sessions"), 350, 300,
                             languageGerman);
    test::ModalAnswerer answerer;
    bool openAfterCancel = false;
    bool waitCursorDuringChoice = false;
    const QCursor* cursorAfter = nullptr;
    QTimer::singleShot(30, &dialog, [&] {
        answerer.onNextModal([&](QWidget* modal) {
            waitCursorDuringChoice = QApplication::overrideCursor() != nullptr;
            answerFileDialog(modal, QString());
        });
        dialog.saveButton()->click();
        openAfterCancel = dialog.isVisible();
        cursorAfter = QApplication::overrideCursor();
        dialog.close();
    });
    QTimer::singleShot(10000, &dialog, [&] { dialog.done(99); });
    EXPECT_NE(dialog.exec(), 99);
    EXPECT_TRUE(openAfterCancel);
    EXPECT_TRUE(waitCursorDuringChoice);
    EXPECT_EQ(cursorAfter, nullptr);
    EXPECT_EQ(dialog.saveButton()->text(), QString::fromUtf8("Außer zu Textdatei"));
    EXPECT_EQ(dialog.continueButton()->text(), QStringLiteral("Fahren Sie fort"));
}

TEST(TextMessageDialog, LongTextScrollsAndFileThatCannotBeCreatedIsQuiet) {
    QString longText;
    for (int i = 0; i < 200; ++i)
        longText += QStringLiteral("line %1\r\n").arg(i);
    TextMessageDialog dialog(longText, QStringLiteral("Long"), 350, 300, languageEnglish);
    dialog.show();
    QApplication::processEvents();
    EXPECT_GT(dialog.textBox()->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(dialog.textBox()->isReadOnly());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Long"));
    EXPECT_TRUE(dialog.continueButton()->isDefault());
    EXPECT_FALSE(dialog.saveTo(QStringLiteral("/nonexistent-folder/x.txt")));
    // The box shows lines; the saved form keeps CR LF.
    EXPECT_FALSE(dialog.textBox()->toPlainText().contains(QLatin1Char('\r')));
}

// The chosen file is the user's, as the settings file is: another user's link in a shared
// sticky folder is refused, and what it points to stays as it was.
TEST(TextMessageDialog, SavingDoesNotWriteThroughAnotherUsersLinkInASharedFolder) {
    test::TemporaryDirectory top;
    TextMessageDialog dialog(maxSessionsText, QStringLiteral("Saved"), 350, 300, languageEnglish);
    const std::string own = top.file("own.txt");
    ASSERT_TRUE(dialog.saveTo(QString::fromStdString(own)));
    EXPECT_EQ(test::readFile(own), maxSessionsText.toStdString());
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the link of a second user (65534) is made with lchown";
    const std::string shared = top.file("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string victim = top.file("victim.txt");
    test::writeFile(victim, "kept\n");
    const std::string link = shared + "/message.txt";
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(dialog.saveTo(QString::fromStdString(link)));
    EXPECT_EQ(test::readFile(victim), "kept\n");
}

} // namespace
} // namespace zavrin
