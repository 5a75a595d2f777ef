// Every configuration dialog on a small screen at a big font: whole inside the available area,
// frame included, with its contents scrolling where they need more.
#include "dialogs/filter_options_dialog.h"
#include "dialogs/language_dialog.h"
#include "dialogs/logging_settings_dialog.h"
#include "dialogs/misc_settings_dialog.h"
#include "dialogs/operation_options_dialog.h"
#include "dialogs/text_message_dialog.h"
#include "gui_support/font_size.h"
#include "storage/app_settings.h"
#include "toolkit/toolkit_screen.h"

#include <functional>
#include <memory>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

using namespace zavrin;
using namespace zavrin::dialogs;

namespace {

// Qt's geometry() leaves out the window frame, so the frame margins are added before comparing
// with the screen.
QRect outerRect(const QWidget& window) {
    return window.geometry().marginsAdded(toolkit::frameMargins(window));
}

// Handling one event, such as a show or a layout request, can post further ones, so a single pass
// might leave the layout half done.
void settle() {
    for (int pass = 0; pass < 3; ++pass)
        QApplication::processEvents();
}

} // namespace

TEST(DialogsOnScreen, EveryDialogFitsTheAvailableAreaScrollingWhereItCannotShowWhole) {
    struct Screen {
        int width;
        int height;
    };
    for (const Screen size : {Screen{1024, 768}, Screen{800, 600}}) {
        // Declared ahead of the font and the dialogs, so the screen object outlives everything
        // shown on it in this round.
        const test::OffscreenScreenSize screen(size.width, size.height);
        // The skip returns from the whole test, not just from this screen size.
        if (!screen.applied())
            GTEST_SKIP() << "needs the offscreen platform's screen configuration (Qt's platform "
                            "headers, qt6-base-private-dev)";
        for (const int pointSize : {13, 20}) {
            const test::ApplicationFontSize font(pointSize);
            SCOPED_TRACE(testing::Message()
                         << size.width << "x" << size.height << ", " << pointSize << " pt");
            AppSettings settings;
            settings.language = languageGerman;
            applyDefaultSettings(settings);
            ForwardingOperation operation;
            UiLanguage chosen = languageGerman;
            // Functions that make the dialogs, not the dialogs themselves: each one is built when
            // its turn comes, under the screen and font of this round, and is gone before the next
            // is made. They capture by reference, so the settings, the operation and the language
            // must stay declared outside this table.
            const std::pair<const char*, std::function<std::unique_ptr<QWidget>()>> dialogs[] = {
                {"options",
                 [&] {
                     return std::make_unique<OperationOptionsDialog>(
                         settings, OperationOptionsDialog::Mode::New, operation, operation);
                 }},
                {"filter",
                 [&] {
                     return std::make_unique<FilterOptionsDialog>(settings, std::nullopt,
                                                                  std::nullopt, false);
                 }},
                {"misc", [&] { return std::make_unique<MiscSettingsDialog>(settings, nullptr); }},
                {"logging", [&] { return std::make_unique<LoggingSettingsDialog>(settings); }},
                {"language", [&] { return std::make_unique<LanguageDialog>(chosen); }},
                {"text message",
                 [&] {
                     // Two hundred letters without a space offer no place for a word break.
                     return std::make_unique<TextMessageDialog>(QString(200, QLatin1Char('x')),
                                                                QStringLiteral("Titel"), 900, 700,
                                                                languageGerman);
                 }},
            };
            for (const auto& [name, make] : dialogs) {
                SCOPED_TRACE(name);
                std::unique_ptr<QWidget> dialog = make();
                dialog->show();
                settle();
                const QRect available = dialog->screen()->availableGeometry();
                // The limits below mean something only if the screen really has the size asked
                // for, so a mismatch ends the test here.
                ASSERT_EQ(available.size(), QSize(size.width, size.height));
                EXPECT_LE(outerRect(*dialog).width(), available.width());
                EXPECT_LE(outerRect(*dialog).height(), available.height());
                // Where its controls need more than the area, they scroll to every one of them.
                if (auto* area =
                        dialog->findChild<QScrollArea*>(QStringLiteral("zavrinScreenFit"))) {
                    // A scroll bar's maximum plus the height of the viewport is the height that
                    // can be reached: contents of 900 in a viewport of 600 need a maximum of 300.
                    // Anything less would leave controls that cannot be scrolled to. A dialog
                    // without this area is checked for its outer size alone.
                    const QWidget* contents = area->widget();
                    EXPECT_GE(area->verticalScrollBar()->maximum() + area->viewport()->height(),
                              contents->minimumSizeHint().height());
                    EXPECT_GE(area->horizontalScrollBar()->maximum() + area->viewport()->width(),
                              contents->minimumSizeHint().width());
                }
            }
        }
    }
}

// With logging off, the parameter lists are grayed like every other control, but a list cut by
// a small screen still scrolls to its last line.
TEST(DialogsOnScreen, TheLoggingDialogsTokenListsScrollWhileLoggingIsOff) {
    const test::OffscreenScreenSize screen(1024, 600);
    if (!screen.applied())
        GTEST_SKIP() << "needs the offscreen platform's screen configuration (Qt's platform "
                        "headers, qt6-base-private-dev)";
    const test::ApplicationFontSize font(13);
    AppSettings settings;
    settings.language = languageGerman;
    applyDefaultSettings(settings);
    LoggingSettingsDialog dialog(settings);
    dialog.show();
    settle();
    ASSERT_FALSE(dialog.enableBox()->isChecked());
    QList<QScrollArea*> lists = dialog.findChildren<QScrollArea*>();
    // findChildren searches all levels, so it also returns the area that may wrap the whole
    // dialog. That one is taken out by name, which leaves the two token lists.
    lists.removeIf([](const QScrollArea* area) {
        return area->objectName() == QStringLiteral("zavrinScreenFit");
    });
    ASSERT_EQ(lists.size(), 2);
    int cut = 0;
    for (QScrollArea* list : lists) {
        // Only the labels are disabled. The list and its bar must stay enabled, since Qt gives a
        // disabled widget no wheel or mouse input.
        for (const QLabel* label : list->widget()->findChildren<QLabel*>())
            EXPECT_FALSE(label->isEnabled()) << "grayed as the rule says";
        QScrollBar* bar = list->verticalScrollBar();
        // A maximum of 0 means that the list fits whole and has nothing to scroll.
        if (bar->maximum() == 0)
            continue;
        ++cut;
        EXPECT_TRUE(list->isEnabled());
        EXPECT_TRUE(bar->isEnabled());
        // As the wheel or the bar's arrow would: the last line comes into view.
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
        EXPECT_EQ(bar->value(), bar->maximum());
        // QRect::bottom() is the last row inside the rectangle, hence the + 1. Contents of 400 in
        // a viewport of 250 stand at -150 when scrolled to the end, so bottom() is 249 and the two
        // edges meet at 250.
        EXPECT_EQ(list->widget()->geometry().bottom() + 1, list->viewport()->height());
    }
    // If both lists fitted, the loop would have skipped every scrolling check and still passed.
    EXPECT_GT(cut, 0) << "this screen cuts a list";

    // The group titles look disabled with their controls, and enabled again with them.
    for (const QGroupBox* group : dialog.findChildren<QGroupBox*>())
        EXPECT_TRUE(group->property("zavrinShownDisabled").toBool());
    // The same dialog is switched on while open, so the change has to reach widgets that are
    // already built and shown.
    dialog.enableBox()->click();
    for (const QGroupBox* group : dialog.findChildren<QGroupBox*>())
        EXPECT_FALSE(group->property("zavrinShownDisabled").toBool());
    for (QScrollArea* list : lists)
        for (const QLabel* label : list->widget()->findChildren<QLabel*>())
            EXPECT_TRUE(label->isEnabled());
}
