#include "dialogs/misc_settings_dialog.h"
#include "gui_support/modal_answerer.h"
#include "storage/app_settings.h"

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

using namespace zavrin;
using namespace zavrin::dialogs;

namespace {

TEST(MiscSettingsDialog, FirstRunShowsTheDefaults) {
    AppSettings settings;
    MiscSettingsDialog dialog(settings, nullptr);
    EXPECT_EQ(dialog.windowTitle(),
              QStringLiteral("Miscellaneous settings for Halvernstack ZAVRIN"));
    EXPECT_FALSE(dialog.showTrayIconBox()->isChecked());
    EXPECT_TRUE(dialog.onlyWhenMinimizedBox()->isChecked());
    EXPECT_FALSE(dialog.onlyWhenMinimizedBox()->isEnabled());
    EXPECT_FALSE(dialog.hideTaskbarButtonBox()->isEnabled());
    EXPECT_TRUE(dialog.bitsPerSecondBox()->isChecked());
    EXPECT_TRUE(dialog.restartPromptButton()->isChecked());
    EXPECT_FALSE(dialog.startMinimizedBox()->isChecked());
    EXPECT_EQ(dialog.minimizeOnCloseBox()->text(),
              QStringLiteral("Minimize on \"Close\" / \"X\", only exit when \"File->Exit\" / "
                             "\"Exit\" is chosen."));
}

TEST(MiscSettingsDialog, EnablingRuleKeepsCheckMarksAndTheyAreStored) {
    AppSettings settings;
    settings.trayOnlyWhenMinimized = false;
    MiscSettingsDialog dialog(settings, nullptr);
    dialog.show();
    dialog.showTrayIconBox()->click();
    EXPECT_TRUE(dialog.onlyWhenMinimizedBox()->isEnabled());
    EXPECT_TRUE(dialog.hideTaskbarButtonBox()->isEnabled());
    dialog.onlyWhenMinimizedBox()->click();
    dialog.hideTaskbarButtonBox()->click();
    dialog.showTrayIconBox()->click();
    EXPECT_FALSE(dialog.onlyWhenMinimizedBox()->isEnabled());
    EXPECT_TRUE(dialog.onlyWhenMinimizedBox()->isChecked());
    EXPECT_TRUE(dialog.hideTaskbarButtonBox()->isChecked());
    dialog.okButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(settings.showTrayIcon);
    EXPECT_TRUE(settings.trayOnlyWhenMinimized);
    EXPECT_TRUE(settings.hideTaskbarButton);
}

TEST(MiscSettingsDialog, ApplyThenCancelKeepsTheAppliedValues) {
    AppSettings settings;
    int notified = 0;
    bool trayWhenNotified = false;
    MiscSettingsDialog dialog(settings, [&] {
        ++notified;
        trayWhenNotified = settings.showTrayIcon;
    });
    dialog.show();
    dialog.showTrayIconBox()->click();
    dialog.restartNeverButton()->click();
    dialog.startMinimizedBox()->click();
    dialog.applyButton()->click();
    EXPECT_EQ(notified, 1);
    EXPECT_TRUE(trayWhenNotified); // stored before the main window hears of it
    EXPECT_TRUE(dialog.isVisible());

    dialog.minimizeOnCloseBox()->click();
    dialog.bitsPerSecondBox()->click();
    dialog.cancelButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(notified, 1);
    EXPECT_TRUE(settings.showTrayIcon);
    EXPECT_EQ(settings.restartPolicy, 2);
    EXPECT_TRUE(settings.startMinimized);
    EXPECT_FALSE(settings.minimizeOnClose);
    EXPECT_TRUE(settings.showBitsPerSecond);
}

TEST(MiscSettingsDialog, RestartPolicyOfTheRecordAndOfTheRadioButtons) {
    struct Case {
        int32_t stored;
        int checked; // 0 automatic, 1 prompt, 2 never
        int32_t afterOk;
    };
    const Case cases[] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {7, 1, 1}, {-1, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        AppSettings settings;
        settings.restartPolicy = c.stored;
        int notified = 0;
        MiscSettingsDialog dialog(settings, [&] { ++notified; });
        QRadioButton* buttons[] = {dialog.restartAutomaticallyButton(),
                                   dialog.restartPromptButton(), dialog.restartNeverButton()};
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(buttons[i]->isChecked(), i == c.checked);
        dialog.okButton()->click();
        EXPECT_EQ(settings.restartPolicy, c.afterOk);
        EXPECT_EQ(notified, 1);
    }
}

TEST(MiscSettingsDialog, GermanTexts) {
    AppSettings settings;
    settings.language = languageGerman;
    MiscSettingsDialog dialog(settings, nullptr);
    EXPECT_EQ(dialog.windowTitle(),
              QStringLiteral("Verschiedene Einstellungen für Halvernstack ZAVRIN"));
    EXPECT_EQ(dialog.applyButton()->text(), QStringLiteral("Übernehmen"));
    EXPECT_EQ(dialog.minimizeOnCloseBox()->text(),
              QStringLiteral("Wenn \"X\" Taste betätigt wird, setzen Sie herab, anstatt zu "
                             "schließen."));
}

} // namespace
