// The main window's saved place on a screen other than the one it was saved on: it comes back
// whole, frame included, inside the screen's available area.
#include "app/main_window_fixture.h"
#include "gui_support/font_size.h"
#include "toolkit/toolkit_screen.h"

#include <QLayout>
#include <QScreen>

using namespace zavrin;
using namespace zavrin::test;

namespace {

// The window with the frame a window manager puts around it.
QRect outerRect(const QWidget& window) {
    return window.geometry().marginsAdded(toolkit::frameMargins(window));
}

class PlacementTest : public MainWindowTest {
protected:
    void SetUp() override {
        if (!screen.applied())
            GTEST_SKIP() << "needs the offscreen platform's screen configuration (Qt's platform "
                            "headers, qt6-base-private-dev)";
    }
    // A smaller screen than the one the places were saved on (1280 x 800 and beyond).
    const OffscreenScreenSize screen{1024, 768};
};

} // namespace

TEST_F(PlacementTest, ASavedPlaceOffEveryEdgeOfASmallerScreenComesBackInsideIt) {
    struct Case {
        const char* name;
        WindowRect saved;
    };
    const Case cases[] = {
        {"off the right edge", {900, 100, 1700, 700}},
        {"off the left edge", {-700, 100, 100, 700}},
        {"off the top edge", {100, -560, 900, 40}},
        {"off the bottom edge", {100, 700, 900, 1300}},
        {"a 63 px strip on the right (saved at 1280 x 800)", {961, 80, 1761, 680}},
        {"off every edge, larger than the screen", {-100, -100, 1400, 1000}},
        {"on a screen that is not there", {3000, 2000, 3800, 2600}},
        {"as high as the screen without its frame", {0, 0, 900, 768}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.windowRect = c.saved;
        open();
        window->show();
        processEventsFor(20);
        const QRect available = window->screen()->availableGeometry();
        EXPECT_EQ(available, QRect(0, 0, 1024, 768));
        EXPECT_TRUE(available.contains(outerRect(*window)))
            << outerRect(*window).x() << "," << outerRect(*window).y() << " "
            << outerRect(*window).width() << "x" << outerRect(*window).height();
        // Never larger than saved, never below the window's own minimum.
        EXPECT_LE(window->width(), c.saved.right - c.saved.left);
        EXPECT_LE(window->height(), c.saved.bottom - c.saved.top);
        EXPECT_GE(window->width(), window->minimumWidth());
        EXPECT_GE(window->height(), window->minimumHeight());

        // The next start finds it where it was.
        window->close();
        const WindowRect stored = settings.windowRect;
        open();
        window->show();
        processEventsFor(20);
        EXPECT_EQ(window->geometry(), QRect(stored.left, stored.top, stored.right - stored.left,
                                            stored.bottom - stored.top));
        window.reset();
    }
}

TEST_F(PlacementTest, APlaceThatFitsStaysExactlyWhereItWasSaved) {
    settings.windowRect = {120, 90, 120 + 700, 90 + 450};
    open();
    window->show();
    processEventsFor(20);
    EXPECT_EQ(window->geometry(), QRect(120, 90, 700, 450));
}

TEST_F(PlacementTest, GermanAtABiggerFontFitsTheScreenWithoutASavedPlaceAndWithOne) {
    const ApplicationFontSize bigger(13);
    settings.language = languageGerman;
    for (const WindowRect saved : {WindowRect{}, WindowRect{200, 150, 1480, 950}}) {
        SCOPED_TRACE(saved.top == saved.bottom ? "first start" : "saved on 1280 x 800");
        settings.windowRect = saved;
        open();
        window->show();
        processEventsFor(20);
        EXPECT_TRUE(window->screen()->availableGeometry().contains(outerRect(*window)));
        EXPECT_GE(window->width(), window->layout()->totalMinimumSize().width())
            << "the captions are whole";
        window.reset();
    }
}
