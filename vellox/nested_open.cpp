// Opening an archive that is an entry of the open one, as the desktop's archive tools do: the entry
// is extracted to a private folder and opened from there; the folder goes when the opening fails,
// another archive takes its place, the archive is closed, or the application ends.
#include "main_controller.h"
#include "quick_preview.h"
#include "temp_folders.h"

void MainController::openNested(const Entry& entry) {
  if (isBusy()) return;
  const Archive outer = session->archive;
  const QString openedFrom =
      outer.openedFrom.isEmpty() ? outer.path : outer.openedFrom + u'/' + outer.path.section(u'/', -1);
  viewEntries(QStringLiteral("正在打开…"), QStringLiteral("vellox-nested-"), {entry}, outer,
              [this, openedFrom](const Extracted& result) {
                if (result.files.isEmpty()) {
                  setStatus(QStringLiteral("无法打开该条目"));
                  return;
                }
                openingNested = NestedCopy{result.folder, result.files.first().toLocalFile(), openedFrom};
                loadArchive(openingNested->copy);
              });
}

void MainController::dropNestedCopy(std::optional<NestedCopy>& slot) {
  if (!slot) return;
  TempFolders::remove(slot->folder);
  slot.reset();
}
