/*
 * Owns the temporary folder of extracted entries and a preview window created on first use.
 * extractForViewing produces a folder and files, setItems takes them over, and show passes the
 * URLs to the window. Hiding the window, seen through the event filter, removes the folder and
 * emits ended; clear and the destructor remove it too.
 */
#include "quick_preview.h"

#include <QDir>
#include <QFileInfo>
#include <QEvent>

#include "archive_session.h"
#include "json_read.h"
#include "temp_folders.h"
#include "preview_window.h"
#include "vx_bridge.h"

// A trailing slash is dropped: folder "/tmp/x" with "docs/a.txt" gives "/tmp/x/docs/a.txt".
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

Extracted extractForViewing(const QString& prefix, const QList<Entry>& entries, const QString& archivePath,
                            const std::optional<QString>& password, const QString& charset) {
  Extracted out;
  out.folder = TempFolders::make(prefix);
  // If no folder can be made, nothing is extracted and the result is empty.
  if (out.folder.isEmpty()) return out;
  for (const Entry& e : entries) {
    const QJsonObject answer = Vx::extractEntry(archivePath, e.index, out.folder, password, charset);
    if (needsPassword(answer)) {
      out.passwordCode = J::str(answer, "code");
      break;
    }
    // Other failures skip the entry and later entries are still tried. Only files present on disk
    // afterwards are listed.
    if (!J::ok(answer)) continue;
    const QString file = extractedPath(out.folder, e);
    if (QFileInfo::exists(file)) out.files << QUrl::fromLocalFile(file);
  }
  TempFolders::makePrivate(out.folder);
  if (!out.passwordCode.isEmpty() || out.files.isEmpty()) {
    TempFolders::remove(out.folder);
    out.folder.clear();
    out.files.clear();
  }
  return out;
}

void QuickPreview::setItems(const QString& folder, const QList<QUrl>& files) {
  // The previous folder is removed unless it is the same one being handed over.
  if (dir && *dir != folder) TempFolders::remove(*dir);
  dir = folder;
  urls = files;
}

bool QuickPreview::eventFilter(QObject* watched, QEvent* event) {
  // Closing the window ends the preview: the decrypted copies go with it.
  if (watched == panel && event->type() == QEvent::Hide && dir) {
    TempFolders::remove(*dir);
    dir.reset();
    urls.clear();
    emit ended();
  }
  return QObject::eventFilter(watched, event);
}

void QuickPreview::show() {
  if (urls.isEmpty()) return;
  // The window has no parent, which is why the destructor deletes it itself.
  if (!panel) {
    panel = new PreviewWindow;
    panel->installEventFilter(this);
  }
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
  if (dir) TempFolders::remove(*dir);
  dir.reset();
  urls.clear();
  hide();
}
