#include "quick_preview.h"

#include <QDir>
#include <QFileInfo>
#include <QThreadPool>
#include <QUuid>

#include "json_read.h"
#include "preview_window.h"
#include "vx_bridge.h"

QString makeTempFolder(const QString& prefix) {
  const QString name = prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
  const QString path = QDir(QDir::tempPath()).filePath(name);
  QDir().mkpath(path);
  return path;
}

QString extractedPath(const QString& folder, const Entry& entry) {
  QString inner = entry.path;
  if (inner.endsWith(u'/')) inner.chop(1);
  return folder + u'/' + inner;
}

QuickPreview::QuickPreview(QObject* parent) : QObject(parent) {}

QuickPreview::~QuickPreview() {
  clear();
  delete panel;
}

void QuickPreview::prepare(const QList<Entry>& entries, const Archive& archive, std::function<void(int)> completion) {
  const QString folder = makeTempFolder(QStringLiteral("vellox-preview-"));
  dir = folder;
  urls.clear();
  const QList<Entry> kept = entries.mid(0, kMaxItems);
  const QString path = archive.path, charset = archive.charset;
  const std::optional<QString> password = archive.password;
  QPointer<QuickPreview> self(this);
  QThreadPool::globalInstance()->start([self, kept, path, charset, password, folder, completion] {
    QList<QUrl> result;
    for (const Entry& e : kept) {
      if (!J::ok(Vx::extractEntry(path, e.index, folder, password, charset))) continue;
      const QString file = extractedPath(folder, e);
      if (QFileInfo::exists(file)) result << QUrl::fromLocalFile(file);
    }
    if (!self) return;
    QMetaObject::invokeMethod(
        self.data(),
        [self, result, completion] {
          if (!self) return;
          self->urls = result;
          completion(int(result.size()));
        },
        Qt::QueuedConnection);
  });
}

void QuickPreview::show() {
  if (urls.isEmpty()) return;
  if (!panel) panel = new PreviewWindow;
  panel->setItems(urls);
  panel->show();
  panel->raise();
  panel->activateWindow();
}

void QuickPreview::hide() {
  if (panel) panel->hide();
}

bool QuickPreview::isShown() const { return panel && panel->isVisible(); }

void QuickPreview::clear() {
  if (dir) QDir(*dir).removeRecursively();
  dir.reset();
  urls.clear();
  hide();
}
