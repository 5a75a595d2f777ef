#include "info/agreement_dialog.h"
#include "info/info_texts.h"

#include <functional>

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

// Lets the window's 10 ms gate timer tick a few times.
void letTimersRun(int milliseconds = 100) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 500 && !condition(); ++i)
        letTimersRun(20);
    return condition();
}

void sendKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &release);
}

void sendWheelDown(QWidget* viewport) {
    const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
    QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
}

struct OpenAgreement {
    AppSettings settings;
    std::unique_ptr<AgreementDialog> dialog;
    explicit OpenAgreement(UiLanguage language = languageEnglish) {
        settings.language = language;
        dialog = std::make_unique<AgreementDialog>(settings);
        dialog->show();
        dialog->activateWindow();
        letTimersRun();
    }
    QScrollBar* bar() const { return dialog->textBox()->verticalScrollBar(); }
};

TEST(AgreementDialog, AcceptStaysDisabledUntilTheEndIsReachedByEachMeans) {
    struct Case {
        const char* name;
        std::function<void(OpenAgreement&)> scrollOnce;
    };
    const Case cases[] = {
        {"scroll bar", [](OpenAgreement& a) { a.bar()->setValue(a.bar()->value() + 7); }},
        {"page down key", [](OpenAgreement& a) { sendKey(a.dialog->textBox(), Qt::Key_PageDown); }},
        {"mouse wheel", [](OpenAgreement& a) { sendWheelDown(a.dialog->textBox()->viewport()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenAgreement a;
        ASSERT_GT(a.bar()->maximum(), 0) << "the text must be longer than its box";
        EXPECT_FALSE(a.dialog->acceptButton()->isEnabled());
        // Short of the end the gate stays shut.
        c.scrollOnce(a);
        letTimersRun();
        ASSERT_GT(a.bar()->value(), 0);
        ASSERT_LT(a.bar()->value(), a.bar()->maximum());
        EXPECT_FALSE(a.dialog->acceptButton()->isEnabled());
        for (int i = 0; i < 400 && a.bar()->value() < a.bar()->maximum(); ++i)
            c.scrollOnce(a);
        ASSERT_EQ(a.bar()->value(), a.bar()->maximum());
        EXPECT_TRUE(waitUntil([&] { return a.dialog->acceptButton()->isEnabled(); }));
        // It stays open for business when the reader scrolls back up.
        a.bar()->setValue(0);
        letTimersRun();
        EXPECT_TRUE(a.dialog->acceptButton()->isEnabled());
        a.dialog->acceptButton()->click();
        EXPECT_TRUE(a.dialog->accepted());
    }
}

TEST(AgreementDialog, EnterEscapeAndTheCloseBoxDecline) {
    for (const char* how : {"enter", "escape", "close box", "decline button"}) {
        SCOPED_TRACE(how);
        AppSettings settings;
        AgreementDialog dialog(settings);
        bool finished = false;
        QTimer::singleShot(50, &dialog, [&] {
            const std::string way = how;
            // Even a reader who reached the end declines with these.
            dialog.textBox()->verticalScrollBar()->setValue(
                dialog.textBox()->verticalScrollBar()->maximum());
            if (way == "enter")
                sendKey(dialog.textBox(), Qt::Key_Return);
            else if (way == "escape")
                sendKey(dialog.textBox(), Qt::Key_Escape);
            else if (way == "close box")
                dialog.close();
            else
                dialog.declineButton()->click();
        });
        QTimer::singleShot(5000, &dialog, [&] {
            if (!finished)
                dialog.done(99);
        });
        const int result = dialog.exec();
        finished = true;
        EXPECT_NE(result, 99) << "the window did not close";
        EXPECT_FALSE(dialog.accepted());
    }
}

TEST(AgreementDialog, TextsFollowTheLanguage) {
    OpenAgreement english(languageEnglish);
    OpenAgreement german(languageGerman);
    EXPECT_EQ(english.dialog->windowTitle(),
              QStringLiteral("Halvernstack ZAVRIN END USER Legal Agreement"));
    EXPECT_EQ(german.dialog->windowTitle(),
              QStringLiteral("Halvernstack ZAVRIN ENDBENUTZER Zugelassene Vereinbarung"));
    EXPECT_EQ(
        german.dialog->acceptButton()->text(),
        QStringLiteral("Ich verstehe und stimme der gesamten oben genannten Vereinbarung zu"));
    EXPECT_TRUE(english.dialog->declineButton()->isDefault());
    EXPECT_TRUE(english.dialog->textBox()->toPlainText().startsWith(
        QStringLiteral("\n------> HALVERNSTACK ZAVRIN END USER AGREEMENT BEGINS HERE:")));
}

} // namespace
} // namespace zavrin
