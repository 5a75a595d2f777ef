// The commands that open the next windows: New, Edit, Delete, Stop, the settings dialogs, About
// and Help. Their windows come with their own changes; until then the buttons and menu items
// lead here and do nothing.
#include "app/main_window.h"

namespace zavrin {

void MainWindow::onNewOperation() {}

void MainWindow::onEditOperation() {}

void MainWindow::onDeleteOperation() {}

void MainWindow::onStopOperation() {}

void MainWindow::onMiscSettings() {}

void MainWindow::onLoggingSettings() {}

void MainWindow::onAbout() {}

void MainWindow::onHelp() {}

} // namespace zavrin
