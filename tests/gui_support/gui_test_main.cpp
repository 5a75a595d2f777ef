// Test entry for every test that drives real widgets: the offscreen platform, so that tests run
// without a display and never show a window to anybody.
#include "toolkit/toolkit.h"
#include "toolkit/toolkit_screen.h"

#include <cstdlib>

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    // As the program names itself, so that titles reach the window system as they do there.
    zavrin::toolkit::nameApplication();
    // As the program keeps its dialogs on the screen.
    zavrin::toolkit::keepDialogsOnScreen();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
