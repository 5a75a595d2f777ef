#include "dialogs/language_dialog.h"

#include <functional>

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

void sendKey(QWidget* target, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

TEST(LanguageDialog, EscapeAndF1DoNothingEnterChoosesEnglish) {
    UiLanguage language = languageGerman;
    LanguageDialog dialog(language);
    bool stillOpenAfterEscape = false;
    QTimer::singleShot(30, &dialog, [&] {
        QWidget* focused = QApplication::focusWidget() ? QApplication::focusWidget() : &dialog;
        sendKey(focused, Qt::Key_Escape);
        sendKey(&dialog, Qt::Key_Escape);
        sendKey(focused, Qt::Key_F1);
        dialog.reject(); // as Cancel would
        stillOpenAfterEscape = dialog.isVisible();
        sendKey(focused, Qt::Key_Return);
    });
    QTimer::singleShot(5000, &dialog, [&] { dialog.done(99); });
    const int result = dialog.exec();
    EXPECT_TRUE(stillOpenAfterEscape);
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(language, languageEnglish);
}

TEST(LanguageDialog, AWindowManagersCloseButtonChoosesEnglish) {
    UiLanguage language = languageGerman;
    LanguageDialog dialog(language);
    QTimer::singleShot(30, &dialog, [&] { dialog.close(); });
    QTimer::singleShot(5000, &dialog, [&] { dialog.done(99); });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted) << "the close button did nothing";
    EXPECT_EQ(language, languageEnglish);
}

TEST(LanguageDialog, EachButtonSetsItsLanguage) {
    struct Case {
        std::function<QPushButton*(LanguageDialog&)> button;
        UiLanguage chosen;
    };
    const Case cases[] = {
        {[](LanguageDialog& d) { return d.englishButton(); }, languageEnglish},
        {[](LanguageDialog& d) { return d.germanButton(); }, languageGerman},
    };
    for (const Case& c : cases) {
        UiLanguage language = -1;
        LanguageDialog dialog(language);
        QTimer::singleShot(10, &dialog, [&] { c.button(dialog)->click(); });
        EXPECT_EQ(dialog.exec(), QDialog::Accepted);
        EXPECT_EQ(language, c.chosen);
    }
}

TEST(LanguageDialog, TextsAreBilingualAndThereIsNoCloseBox) {
    UiLanguage language = languageEnglish;
    LanguageDialog dialog(language);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Halvernstack ZAVRIN"));
    EXPECT_EQ(dialog.englishButton()->text(), QStringLiteral("English"));
    EXPECT_EQ(dialog.germanButton()->text(), QStringLiteral("Deutsch"));
    EXPECT_TRUE(dialog.englishButton()->isDefault());
    EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowSystemMenuHint));
}

} // namespace
} // namespace zavrin
