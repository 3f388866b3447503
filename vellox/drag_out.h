// Dragging rows out to a file manager: nothing is extracted when the drag starts; when the drop
// target asks for the files, the dragged entries are extracted on a worker into private
// "vellox-promise-" folders and their file URLs handed over. On X11 the drag also offers
// XdndDirectSave, so a file manager that speaks it has the entry written straight into its folder.
#pragma once

#include <QJsonObject>
#include <QMimeData>
#include <QStringList>
#include <functional>
#include <memory>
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
  enum class Code { made, failed, notFound, moveFailed, cancelled };
  Code code = Code::made;  // failed: an empty folder or a failed extraction; notFound: the item is not
                           // where the extraction should have put it
  QString error;  // the text the receiver would show
};

// What happens when something is already at the destination: a staging folder of our own is
// replaced; a folder the user chose keeps what is there and the item takes the next free name
// ("report (1).pdf", as the engine's keep-both policy names it).
enum class Placement { replace, keepBoth };

// Extracts the promised entry into a temporary folder on the destination's file system and moves
// the result to destination (a full path whose last component names the item). The temporary
// folder is removed on every path.
Fulfilment fulfil(const Promise& promise, const QString& destination, Placement placement = Placement::replace);

// The local path a drop target's XdndDirectSave answer names: a file URI on this host whose folder
// exists. Nothing for another host, another scheme, or a name that is not one plain component.
std::optional<QString> directSaveTarget(const QByteArray& uri);

class PromiseMimeData : public QMimeData {
  Q_OBJECT
 public:
  // Runs work on a worker and calls done with its answer on the main thread (the window's
  // operation runner, which shows progress and offers cancelling); done may also come at once with
  // a refusal, when the work never ran.
  using Runner = std::function<void(std::function<QJsonObject()> work, std::function<void(const QJsonObject&)> done)>;

  // directSave: offer XdndDirectSave as well (only where the platform has it, for a single row).
  explicit PromiseMimeData(QList<Promise> promises, Runner runner = {}, bool directSave = false);
  ~PromiseMimeData() override;
  QStringList formats() const override;
  bool hasFormat(const QString& mimeType) const override;
  // Failures of the last fulfilment, one per failed row.
  QStringList errors() const;
  // Staging folders of this drag; they outlive it by stagingGraceMs(), or until the application ends.
  QStringList staged() const;
  // How long staged copies stay after the drag object is gone: a file manager may still be copying
  // them after the drop has completed.
  static int& stagingGraceMs();

  static inline const QString kDirectSave = QStringLiteral("XdndDirectSave0");

 protected:
  QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

 private:
  struct Wait;
  // Runs work through the runner once per slot and waits for it with the event loop turning, so
  // the window repaints and Escape cancels; later requests get the same finished record.
  static std::shared_ptr<Wait> runAndWait(const Runner& runner, std::shared_ptr<Wait>& slot,
                                          std::function<QJsonObject(Wait&)> work);
  QList<QUrl> fulfilAll() const;
  QByteArray saveDirectly() const;
  static const PromiseMimeData*& latestDirectSave();
  static void removeLater(std::shared_ptr<Wait> wait);
  QList<Promise> promises;
  Runner runner;
  bool directSave = false;
  quint32 directSaveWindow = 0;  // the X11 window that carries the file name
  // The file URL and the direct-save fulfilments, each run at most once per drag.
  mutable std::shared_ptr<Wait> listing, saving, last;
};
