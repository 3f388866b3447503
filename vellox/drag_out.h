// Dragging rows out to a file manager: nothing is extracted when the drag starts; when the drop
// target asks for the files, the dragged entries are extracted into "vellox-promise-" folders and
// their file URLs handed over.
#pragma once

#include <QMimeData>
#include <QStringList>
#include <optional>

#include "archive_model.h"

// One dragged row and what its extraction needs, copied when the drag starts so that opening
// another archive meanwhile does not redirect it.
struct Promise {
  QString archivePath;
  std::optional<QString> password;
  QString charset;
  Entry entry;
  QList<qint64> indices;  // the engine entries to extract; empty for a folder with nothing below

  static Promise make(const Archive& archive, const Entry& entry);
  QString fileName() const;
};

struct Fulfilment {
  QString path;   // the item made at the destination
  int code = 0;   // 0, or -1 (empty folder, failed extraction), -2 (item not found), -3 (move failed)
  QString error;  // the text the receiver would show
};

// Extracts the promised entry into its own temporary folder and moves the result to destination
// (a full path whose last component names the item). The temporary folder is removed on every path.
Fulfilment fulfil(const Promise& promise, const QString& destination);

class PromiseMimeData : public QMimeData {
  Q_OBJECT
 public:
  explicit PromiseMimeData(QList<Promise> promises) : promises(std::move(promises)) {}
  QStringList formats() const override;
  bool hasFormat(const QString& mimeType) const override;
  // Failures of the last fulfilment, one per failed row.
  QStringList errors() const { return failures; }
  // Folders that hold dropped items; removed when the application ends.
  static QStringList& stagingFolders();
  static void removeStagingFolders();

 protected:
  QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

 private:
  QList<QUrl> fulfilAll() const;
  QList<Promise> promises;
  mutable std::optional<QList<QUrl>> delivered;
  mutable QStringList failures;
};
