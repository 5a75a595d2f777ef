// How the main window lays itself out for the language and font in effect: every caption of the
// status panel whole at the smallest size the window can be dragged to, also for a window
// placed at an English width and opened in German; and the keyboard's way through the window.
#include "app/main_window_fixture.h"
#include "app/main_window_menus.h"
#include "gui_support/font_size.h"
#include "gui_support/typing.h"

#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>

namespace zavrin::test {
namespace {

// A label shows its whole text: as wide and tall as its text needs, inside its group box,
// and the box inside the window.
void expectWhole(const QLabel& label, const QWidget& window) {
    SCOPED_TRACE(label.text().toStdString());
    const QSize needed = label.sizeHint();
    EXPECT_GE(label.width(), needed.width());
    EXPECT_GE(label.height(), label.fontMetrics().height());
    const QWidget* box = label.parentWidget();
    EXPECT_TRUE(box->contentsRect().contains(label.geometry())) << "inside its group box";
    const QRect inWindow(box->mapTo(&window, QPoint(0, 0)), box->size());
    EXPECT_TRUE(window.rect().contains(inWindow)) << "its group box inside the window";
}

TEST_F(MainWindowTest, StatusPanelCaptionsAreWholeAtTheSmallestSizeInEachLanguageAndFont) {
    for (int pointSize : testedPointSizes) {
        for (UiLanguage language : {languageEnglish, languageGerman}) {
            SCOPED_TRACE(testing::Message() << pointSize << " pt, language " << language);
            const ApplicationFontSize font(pointSize);
            settings.language = language;
            // Where an English user left the window: at its smallest English width.
            settings.windowRect = {40, 40, 40 + 640, 40 + 400};
            open();
            window->show();
            processEventsFor(20);
            EXPECT_GE(window->width(), window->layout()->totalMinimumSize().width())
                << "a stored width too small for these captions grows";
            window->resize(1, 1);
            EXPECT_TRUE(
                processEventsUntil([&] { return window->size() == window->minimumSize(); }));
            processEventsFor(20);
            EXPECT_GE(window->width(), 640);
            EXPECT_GE(window->height(), 400);
            const QList<QLabel*> labels = window->findChildren<QLabel*>();
            int captions = 0;
            for (const QLabel* label : labels) {
                if (!qobject_cast<QGroupBox*>(label->parentWidget()))
                    continue;
                expectWhole(*label, *window);
                if (label->objectName().startsWith(QStringLiteral("caption")))
                    ++captions;
            }
            EXPECT_EQ(captions, 9);
            // The values too have room for their widest figures.
            for (int id : {StatusPanel::bytesFromClient, StatusPanel::rateFromServer}) {
                const QLabel* value = window->statusPanel().valueLabel(id);
                EXPECT_GE(value->width(),
                          value->fontMetrics().horizontalAdvance(QStringLiteral("1023.99 MBps")));
            }
            window.reset();
        }
    }
}

TEST_F(MainWindowTest, CaptionsFollowAFontChangedWhileTheWindowIsOpen) {
    settings.language = languageGerman;
    open();
    window->show();
    window->resize(1, 1);
    EXPECT_TRUE(processEventsUntil([&] { return window->size() == window->minimumSize(); }));
    const int before = window->width();
    {
        const ApplicationFontSize font(16);
        EXPECT_TRUE(processEventsUntil([&] {
            return window->minimumWidth() > before && window->width() == window->minimumWidth();
        }));
        processEventsFor(20);
        for (const QLabel* label : window->findChildren<QLabel*>())
            if (label->objectName().startsWith(QStringLiteral("caption")))
                expectWhole(*label, *window);
    }
}

TEST_F(MainWindowTest, TabLeavesTheListAndGoesRoundTheButtonsThatCanBePressed) {
    store({{protocolTcp, loopback(), 0, "one.example", 1, false, false},
           {protocolTcp, loopback(), 0, "two.example", 2, false, false}});
    open();
    window->show();
    processEventsFor(20);
    EXPECT_EQ(QApplication::focusWidget(), &list()) << "the list has the focus when it opens";
    list().selectRow(0);

    // Tab in the list once moved from cell to cell and never left it.
    QStringList visited;
    for (int step = 0; step < 6; ++step) {
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        pressKey(focused, Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    // Stop is disabled while the operation is stopped, so Tab passes it.
    EXPECT_EQ(visited, texts("button1002", "button1003", "button1004", "button1005", "list1001",
                             "button1002"));
    pressKey(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), &list());
    EXPECT_EQ(selectionMark(), 0) << "Tab changes no selection";
}

} // namespace
} // namespace zavrin::test
