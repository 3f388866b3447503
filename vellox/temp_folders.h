// The application's temporary folders (preview, opening in another application, drag-out
// staging): created private to the user, since they can hold decrypted content, registered so that
// whatever is still there is removed when the application ends.
#pragma once

#include <QString>
#include <QStringList>

namespace TempFolders {

// A new folder "<prefix>XXXXXXXX" in the temporary directory, mode 0700, made atomically so no
// other user can have placed it there first. Empty when it cannot be made.
QString make(const QString& prefix);
// Gives what was extracted under folder owner-only modes: files 0600 (0700 when executable by the
// owner), folders 0700. The engine restores the archive's own modes, which may let others read.
void makePrivate(const QString& folder);
// Removes one folder and forgets it.
void remove(const QString& folder);
// Removes every folder made and not yet removed (at quit).
void removeAll();
// Folders made and not yet removed, oldest first.
QStringList live();

}  // namespace TempFolders
