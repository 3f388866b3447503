// Commands whose sheets and flows are not built yet: they exist so menus, shortcuts and the row
// menu are complete.
#include "main_controller.h"

void MainController::extractAction() {}
void MainController::copySelectedTo() {}
void MainController::createAction() {}
void MainController::quickPreview() {}
void MainController::openWithDefaultApp() {}
void MainController::showInfo() {}

void MainController::openSelected() {
  const QList<Entry> selected = selectedEntries();
  if (selected.isEmpty()) return;
  const Entry& first = selected.first();
  if (first.isFolderLike())
    navigate(first.path, true);
  else
    openWithDefaultApp();
}
