#include "app/main_window_menus.h"

#include "app/main_window_texts.h"
#include "toolkit/toolkit.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace zavrin {

namespace {

QAction* addItem(QMenu* menu, UiLanguage language, const TextPair& text, int command) {
    QAction* action = menu->addAction(toolkit::textFor(text, language));
    action->setData(command);
    action->setObjectName(QStringLiteral("command%1").arg(command));
    return action;
}

} // namespace

int commandOf(const QAction* action) {
    return action ? action->data().toInt() : 0;
}

QMenuBar* createMenuBar(QWidget* parent, UiLanguage language) {
    auto* bar = new QMenuBar(parent);
    bar->setObjectName(QStringLiteral("menuBar"));
    // The menu belongs to the window, also where the desktop offers a global menu bar.
    bar->setNativeMenuBar(false);

    using namespace mainWindowText;
    QMenu* file = bar->addMenu(toolkit::textFor(fileMenu, language));
    addItem(file, language, fileExit, commandExit);

    QMenu* settings = bar->addMenu(toolkit::textFor(settingsMenu, language));
    addItem(settings, language, miscellaneous, commandMiscellaneous);
    addItem(settings, language, automaticLogging, commandAutomaticLogging);

    QMenu* helpItems = bar->addMenu(toolkit::textFor(helpMenu, language));
    addItem(helpItems, language, help, commandHelp);
    addItem(helpItems, language, about, commandAbout);
    return bar;
}

std::unique_ptr<QMenu> createRowMenu(UiLanguage language, OperationState state) {
    const bool running = state == OperationState::Running;
    auto menu = std::make_unique<QMenu>();
    menu->setObjectName(QStringLiteral("rowMenu"));
    addItem(menu.get(), language, mainWindowText::rowEdit, commandEdit);
    menu->addSeparator();
    addItem(menu.get(), language, mainWindowText::rowStart, commandStart)->setEnabled(!running);
    addItem(menu.get(), language, mainWindowText::rowStop, commandStop)->setEnabled(running);
    addItem(menu.get(), language, mainWindowText::rowSessions, commandSessions);
    menu->addSeparator();
    addItem(menu.get(), language, mainWindowText::rowDelete, commandDelete);
    return menu;
}

std::unique_ptr<QMenu> createTrayMenu(UiLanguage language, TrayMenuState state) {
    auto menu = std::make_unique<QMenu>();
    menu->setObjectName(QStringLiteral("trayMenu"));
    addItem(menu.get(), language, mainWindowText::trayAbout, commandAbout)
        ->setEnabled(!state.aboutOpen);
    menu->addSeparator();
    addItem(menu.get(), language, mainWindowText::trayRestore, commandRestore)
        ->setEnabled(state.minimizedState && !state.aboutOpen);
    addItem(menu.get(), language, mainWindowText::trayMinimize, commandMinimize)
        ->setEnabled(!state.minimizedState);
    menu->addSeparator();
    addItem(menu.get(), language, mainWindowText::trayExit, commandExit);
    return menu;
}

} // namespace zavrin
