#include "app/main_window_menus.h"

#include "toolkit/toolkit.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace zavrin {

namespace {

QAction* addItem(QMenu* menu, UiLanguage language, const char* english, const char* german,
                 int command) {
    QAction* action = menu->addAction(toolkit::fromText(pick(language, english, german)));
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

    QMenu* file = bar->addMenu(toolkit::fromText(pick(language, "&File", "&Datei")));
    addItem(file, language, "&Exit", "&Beenden", commandExit);

    QMenu* settings =
        bar->addMenu(toolkit::fromText(pick(language, "&Settings", "&Einstellungen")));
    addItem(settings, language, "&Miscellaneous", "&Verschiedenes", commandMiscellaneous);
    addItem(settings, language, "&Automatic logging", "&Automatische Protokollierung",
            commandAutomaticLogging);

    QMenu* help = bar->addMenu(toolkit::fromText(pick(language, "&Help", "&Hilfe")));
    addItem(help, language, "Hel&p", "H&ilfe", commandHelp);
    addItem(help, language, "&About", "&Über", commandAbout);
    return bar;
}

std::unique_ptr<QMenu> createRowMenu(UiLanguage language, bool running) {
    auto menu = std::make_unique<QMenu>();
    menu->setObjectName(QStringLiteral("rowMenu"));
    addItem(menu.get(), language, "&Edit", "&Ändern", commandEdit);
    menu->addSeparator();
    addItem(menu.get(), language, "&Start", "&Start", commandStart)->setEnabled(!running);
    addItem(menu.get(), language, "S&top", "S&top", commandStop)->setEnabled(running);
    menu->addSeparator();
    addItem(menu.get(), language, "&Delete", "&Entfernen", commandDelete);
    return menu;
}

std::unique_ptr<QMenu> createTrayMenu(UiLanguage language, TrayMenuState state) {
    auto menu = std::make_unique<QMenu>();
    menu->setObjectName(QStringLiteral("trayMenu"));
    addItem(menu.get(), language, "&About", "&Über", commandAbout)->setEnabled(!state.aboutOpen);
    menu->addSeparator();
    addItem(menu.get(), language, "&Restore", "&Wiederherstellung", commandRestore)
        ->setEnabled(state.minimizedState && !state.aboutOpen);
    addItem(menu.get(), language, "&Minimize", "&Minimier", commandMinimize)
        ->setEnabled(!state.minimizedState);
    menu->addSeparator();
    addItem(menu.get(), language, "&Exit", "&Ende", commandExit);
    return menu;
}

} // namespace zavrin
