#pragma once

#include "logging/ui_language.h"

#include <memory>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace zavrin {

// The command ids of the main window's buttons and menu items; each action carries its id as
// its data, so a button, a menu bar item and a popup item reach the same handler.
enum Command : int {
    commandNew = 1002,
    commandEdit = 1003,
    commandDelete = 1004,
    commandStart = 1005,
    commandStop = 1006,
    commandEnterKey = 1021,
    commandExit = 32772,
    commandMiscellaneous = 32773,
    commandHelp = 32774,
    commandAbout = 32775,
    commandRestore = 32778,
    commandMinimize = 32779,
    commandAutomaticLogging = 32781,
    commandSessions = 32782,
};

// File, Settings and Help.
QMenuBar* createMenuBar(QWidget* parent, UiLanguage language);

// Whether the row's record runs, which decides the grayed item of its menu.
enum class OperationState { Stopped, Running };

// Edit, Start, Stop, Sessions and Delete of a row; Start is grayed for a running record, else Stop.
std::unique_ptr<QMenu> createRowMenu(UiLanguage language, OperationState state);

// About, Restore, Minimize and Exit of the tray icon.
struct TrayMenuState {
    bool aboutOpen = false;
    bool minimizedState = false;
};
std::unique_ptr<QMenu> createTrayMenu(UiLanguage language, TrayMenuState state);

// The command id an action of these menus carries, or 0.
int commandOf(const QAction* action);

} // namespace zavrin
