#include "app/main_window_menus.h"
#include "gui_support/modal_answerer.h"
#include "info/about_dialog.h"
#include "info/help_dialog.h"
#include "main_window_fixture.h"

using namespace zavrin;
using namespace zavrin::test;

using InformationWindowsTest = MainWindowTest;

TEST_F(InformationWindowsTest, AboutIsOpenOnceAndGraysItselfInTheTrayMenuMeanwhile) {
    open();
    window->show();
    bool sawAbout = false;
    bool flagWhileOpen = false;
    bool trayAboutEnabled = true;
    int nestedModals = 0;
    ModalAnswerer answerer;
    answerer.onNextModal([&](QWidget* modal) {
        sawAbout = qobject_cast<AboutDialog*>(modal) != nullptr;
        flagWhileOpen = window->state().aboutOpen;
        {
            PopupWatcher watcher;
            window->trayIcon().notify(TrayIcon::Mouse::RightDown);
            trayAboutEnabled = watcher.seen().enabled(commandAbout);
        }
        // A second request while the window is open opens nothing more.
        ModalAnswerer second;
        second.onNextModal([&](QWidget* extra) {
            ++nestedModals;
            extra->close();
        });
        window->runCommand(commandAbout);
        processEventsFor(50);
        modal->close();
    });
    window->runCommand(commandAbout);
    EXPECT_TRUE(sawAbout);
    EXPECT_TRUE(flagWhileOpen);
    EXPECT_FALSE(trayAboutEnabled);
    EXPECT_EQ(nestedModals, 0);
    EXPECT_FALSE(window->state().aboutOpen);
}

TEST_F(InformationWindowsTest, HelpMenuItemOpensTheHelpWindow) {
    open();
    bool sawHelp = false;
    ModalAnswerer answerer;
    answerer.onNextModal([&](QWidget* modal) {
        sawHelp = qobject_cast<HelpDialog*>(modal) != nullptr;
        modal->close();
    });
    window->runCommand(commandHelp);
    EXPECT_TRUE(sawHelp);
}
