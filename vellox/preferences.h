// The user's standing choices (首选项): where extraction goes and what it does with existing files,
// what a new archive is made as, how names are read, and whether deleting asks first. Stored in
// QSettings under "preferences/"; the sheets start from them, and choices made in a sheet stay there.
#pragma once

#include <QString>

class QDialog;
class QWidget;

struct Preferences {
  QString extractFolder;   // empty: the archive's own folder
  bool openAfterExtract = true;
  QString policy = QStringLiteral("ask");  // for names that exist: ask, overwrite, skip, rename
  QString format = QStringLiteral("zip");  // of new archives
  int level = 5;
  QString charset = QStringLiteral("auto");  // for reading names of archives opened
  bool confirmDelete = true;

  static Preferences load();
  void save() const;
};

namespace PreferencesDialog {
// The settings window over parent; 确定 saves. It deletes itself when closed.
QDialog* show(QWidget* parent);
}  // namespace PreferencesDialog
