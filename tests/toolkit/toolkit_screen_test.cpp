#include "toolkit/toolkit_screen.h"

#include <gtest/gtest.h>

using namespace zavrin::toolkit;

// A window with its frame inside an area: moved as little as needed, smaller only where it must
// be, never below its minimum (then its top-left corner stays in the area).
TEST(FitClientInto, MovesAndShrinksAWindowWithItsFrameIntoTheArea) {
    const QMargins frame{4, 24, 4, 4};
    const QRect area{0, 0, 1024, 738}; // a panel takes 30 px at the bottom
    struct Case {
        const char* name;
        QRect client;
        QSize minimum;
        QRect fitted;
    };
    const Case cases[] = {
        {"inside already", {100, 100, 600, 400}, {}, {100, 100, 600, 400}},
        {"touching the corner with its frame", {4, 24, 600, 400}, {}, {4, 24, 600, 400}},
        {"off the right", {900, 100, 600, 400}, {}, {420, 100, 600, 400}},
        {"off the left", {-300, 100, 600, 400}, {}, {4, 100, 600, 400}},
        {"off the top", {100, -300, 600, 400}, {}, {100, 24, 600, 400}},
        {"off the bottom", {100, 700, 600, 400}, {}, {100, 334, 600, 400}},
        {"wider and higher than the area", {-50, -50, 1400, 900}, {}, {4, 24, 1016, 710}},
        {"its minimum wider than the area",
         {300, 100, 1200, 400},
         {1100, 400},
         {4, 100, 1100, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fitClientInto(c.client, frame, area, c.minimum), c.fitted);
    }
}
