// The open archive as the window sees it, without any widget: the entries and the folder index
// built from them, the folder in view and its history, the busy state, and the password typed for
// this archive. The window observes its signals; tests drive it directly.
#pragma once

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <memory>
#include <optional>

#include "archive_model.h"
#include "operation.h"

// The answer without its entry list, once the list has become a Listing.
QJsonObject withoutEntries(const QJsonObject& answer);

// Lists an archive, its entries read straight into records: the answer without its entries, and
// the Listing when the answer is a success.
struct Listed {
  QJsonObject answer;
  std::shared_ptr<Listing> listing;
};
Listed listArchive(const QString& path, const std::optional<QString>& password, const QString& charset);

class ArchiveSession : public QObject {
  Q_OBJECT
 public:
  explicit ArchiveSession(QObject* parent = nullptr);

  bool isOpen() const { return archive.isOpen(); }
  DirNode* folder(const QString& path) const { return archive.listing->treeMap.value(path); }

  // Installs a listing. A password goes with it only when it opened this very archive; another
  // archive never inherits the one typed for the last.
  void adopt(const QString& path, std::shared_ptr<Listing> listing, const std::optional<QString>& password);
  // Frees the entries (on a worker: a large archive takes longer than a frame) and forgets the password.
  void close();

  // The password typed for path, if path is the open archive.
  std::optional<QString> passwordFor(const QString& path) const;

  // Folder moves; each emits folderChanged when the folder in view changed.
  void navigate(const QString& path, bool push);
  void goUp();
  void goBack();
  void goForward();

  // The rows of the file area: the folder's subfolders then its files, or, with a query, every
  // entry whose path contains it (case-insensitive).
  QList<Entry> rowsFor(const QString& query) const;
  // The entry indices under a folder path, sorted.
  QList<qint64> indicesUnder(const QString& folderPath) const;
  quint64 sizeUnder(const QString& folderPath) const;

  bool busy() const { return busyFlag; }
  void setBusy(bool flag);

  // The open archive (path, its shared listing, password, name encoding, folder in view) and its history.
  Archive archive;
  QStringList navStack;
  QStringList navForward;

 signals:
  // anotherArchive: a different archive than the one shown before (not a new listing of the same).
  void opened(bool anotherArchive);
  void closed();
  void folderChanged();
  void busyChanged(bool busy);
  // The entries are about to be freed on a worker: whoever holds rows or the tree lets go now.
  void aboutToRelease();

 private:
  void release();
  bool busyFlag = false;
};

// True for the answers that a password would change.
bool needsPassword(const QJsonObject& answer);

// Search text as typed, less leading and trailing spaces and tabs (a typed line break stays).
QString searchQuery(QString text);
