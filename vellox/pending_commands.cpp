// Commands whose sheets and flows are not built yet: they exist so menus, shortcuts and the row
// menu are complete.
#include "main_controller.h"

void MainController::createAction() {}
