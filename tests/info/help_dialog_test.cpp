#include "info/help_dialog.h"
#include "info/info_texts.h"
#include "storage/settings_file.h"
#include "support/test_support.h"

#include <functional>

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

QString shownTopic(int topic, UiLanguage language) {
    QString text = QString::fromStdString(info::helpTopicText(topic, language));
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// Opens the help window on `settings`, runs `act` once it shows, and returns when it closed.
void runHelp(AppSettings& settings, const std::function<void(HelpDialog&)>& act) {
    HelpDialog dialog(settings);
    QTimer::singleShot(30, &dialog, [&] { act(dialog); });
    QTimer::singleShot(5000, &dialog, [&] { dialog.done(99); });
    ASSERT_NE(dialog.exec(), 99) << "the window did not close";
}

void pressEscape(QWidget* target) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

TEST(HelpDialog, OpensOnTheStoredTopic) {
    struct Case {
        int32_t stored;
        int checked; // -1: none
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, -1}, Case{-5, -1}}) {
        SCOPED_TRACE(c.stored);
        AppSettings settings;
        settings.language = languageGerman;
        settings.helpTopic = c.stored;
        HelpDialog dialog(settings);
        EXPECT_EQ(dialog.topicButton(0)->isChecked(), c.checked == 0);
        EXPECT_EQ(dialog.topicButton(1)->isChecked(), c.checked == 1);
        EXPECT_EQ(dialog.textBox()->toPlainText(),
                  c.checked < 0 ? QString() : shownTopic(c.checked, languageGerman));
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Hilfe für Halvernstack ZAVRIN"));
    }
}

TEST(HelpDialog, CloseAndTheCloseBoxRememberTheTopicEscapeDoesNot) {
    struct Case {
        const char* name;
        std::function<void(HelpDialog&)> leave;
        int32_t stored;
    };
    const Case cases[] = {
        {"close button", [](HelpDialog& d) { d.closeButton()->click(); }, 1},
        {"close box", [](HelpDialog& d) { d.close(); }, 1},
        {"escape", [](HelpDialog& d) { pressEscape(d.textBox()); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppSettings settings;
        settings.helpTopic = 0;
        runHelp(settings, [&](HelpDialog& dialog) {
            dialog.topicButton(1)->click();
            EXPECT_EQ(dialog.textBox()->toPlainText(), shownTopic(1, languageEnglish));
            c.leave(dialog);
        });
        EXPECT_EQ(settings.helpTopic, c.stored);
    }
}

TEST(HelpDialog, TheChosenTopicSurvivesARestart) {
    test::TemporaryDirectory dir;
    const std::string path = dir.file("zavrin.QKX");
    {
        AppSettings settings;
        applyDefaultSettings(settings);
        runHelp(settings, [](HelpDialog& dialog) {
            dialog.topicButton(1)->click();
            dialog.closeButton()->click();
        });
        ASSERT_TRUE(saveSettings(settings, path));
    }
    struct NoQuestions final : SettingsLoadUi {
        UiLanguage askLanguage() override { return languageEnglish; }
        void showMessage(SettingsMessage, UiLanguage) override {}
        bool askLoadAnyway(UiLanguage) override { return true; }
    } ui;
    AppSettings restarted;
    loadSettings(restarted, ui, path);
    HelpDialog dialog(restarted);
    EXPECT_TRUE(dialog.topicButton(1)->isChecked());
    EXPECT_EQ(dialog.textBox()->toPlainText(), shownTopic(1, languageEnglish));
}

} // namespace
} // namespace zavrin
