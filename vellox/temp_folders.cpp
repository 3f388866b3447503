/*
 * Creates per-user temporary folders with mkdtemp and keeps every created path in one process-wide
 * list, guarded by a single mutex. make adds a path only after the folder exists on disk. remove
 * and removeAll delete from disk and from the list. makePrivate narrows the modes of whatever was
 * later extracted into a folder.
 */
#include "temp_folders.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMutex>
#include <cstdlib>
#include <sys/stat.h>

namespace TempFolders {
namespace {

QMutex& lock() {
  static QMutex m;
  return m;
}

QStringList& registry() {
  static QStringList folders;
  return folders;
}

}  // namespace

QString make(const QString& prefix) {
  // mkdtemp creates the folder with mode 0700 and fails rather than reuse an existing name.
  QByteArray pattern = QFile::encodeName(QDir(QDir::tempPath()).filePath(prefix + QStringLiteral("XXXXXXXX")));
  if (!mkdtemp(pattern.data())) return {};
  const QString path = QFile::decodeName(pattern);
  QMutexLocker locker(&lock());
  registry() << path;
  return path;
}

void makePrivate(const QString& folder) {
  QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QByteArray name = QFile::encodeName(path);
    struct stat st{};
    // lstat sees a symbolic link as itself, so links are skipped rather than followed; chmod on a
    // link would change its target, which may lie outside the folder.
    if (lstat(name.constData(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    if (S_ISDIR(st.st_mode))
      chmod(name.constData(), 0700);
    else if (S_ISREG(st.st_mode))
      chmod(name.constData(), (st.st_mode & S_IXUSR) ? 0700 : 0600);
  }
}

void remove(const QString& folder) {
  if (folder.isEmpty()) return;
  QDir(folder).removeRecursively();
  QMutexLocker locker(&lock());
  registry().removeAll(folder);
}

void removeAll() {
  QStringList folders;
  {
    QMutexLocker locker(&lock());
    // The list is emptied while the lock is held, and deletion then runs outside it, so slow
    // recursive removal does not block make or live.
    folders = std::exchange(registry(), {});
  }
  for (const QString& folder : folders) QDir(folder).removeRecursively();
}

QStringList live() {
  QMutexLocker locker(&lock());
  return registry();
}

}  // namespace TempFolders
