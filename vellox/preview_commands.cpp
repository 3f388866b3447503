// Preview, opening in the default application, opening a row, and the information panel.
#include <QFileInfo>
#include <QMainWindow>
#include <QUrl>
#include <QThreadPool>

#include "main_controller.h"
#include "quick_preview.h"
#include "ui_helpers.h"
#include "vx_bridge.h"

namespace {
QList<Entry> filesOnly(const QList<Entry>& entries) {
  QList<Entry> out;
  for (const Entry& e : entries)
    if (!e.isFolderLike()) out << e;
  return out;
}
}  // namespace

void MainController::quickPreview() {
  // Space toggles: a second press closes the window it opened.
  if (previewer->isShown()) {
    previewer->hide();
    return;
  }
  const QList<Entry> files = filesOnly(selectedEntries());
  if (files.isEmpty() || busy) {
    setStatus(QStringLiteral("先选择一个文件"));
    return;
  }
  setBusy(true, QStringLiteral("正在准备预览…"));
  QPointer<MainController> weak(this);
  previewer->prepare(files, archive, [weak](int n) {
    if (!weak) return;
    weak->endBusy();
    if (n == 0) {
      weak->setStatus(QStringLiteral("该条目无法解出，可能需要密码"));
    } else {
      weak->previewer->show();
      weak->setStatus(QStringLiteral("快速预览 · %1 项（空格关闭）").arg(n));
    }
    emit weak->idle();
  });
}

void MainController::openWithDefaultApp() {
  const QList<Entry> files = filesOnly(selectedEntries()).mid(0, kMaxOpen);
  if (files.isEmpty() || busy) return;
  setBusy(true, QStringLiteral("正在解出文件…"));
  const QString folder = makeTempFolder(QStringLiteral("vellox-open-"));
  const QString path = archive.path, charset = archive.charset;
  const std::optional<QString> password = archive.password;
  QPointer<MainController> weak(this);
  QThreadPool::globalInstance()->start([weak, files, folder, path, charset, password] {
    for (const Entry& e : files) Vx::extractEntry(path, e.index, folder, password, charset);
    QList<QUrl> found;
    for (const Entry& e : files) {
      const QString file = extractedPath(folder, e);
      if (QFileInfo::exists(file)) found << QUrl::fromLocalFile(file);
    }
    if (!weak) return;
    QMetaObject::invokeMethod(
        weak.data(),
        [weak, found] {
          if (!weak) return;
          weak->endBusy();
          for (const QUrl& url : found) UI::openUrl(url);
          weak->setStatus(found.isEmpty() ? QStringLiteral("无法打开该条目") : QStringLiteral("已在默认应用打开"));
          emit weak->idle();
        },
        Qt::QueuedConnection);
  });
}

void MainController::openSelected() {
  const QList<Entry> selected = selectedEntries();
  if (selected.isEmpty()) return;
  const Entry& first = selected.first();
  if (first.isFolderLike())
    navigate(first.path, true);
  else
    openWithDefaultApp();
}

QString MainController::infoText(const Entry& e) {
  return QStringList{
      QStringLiteral("名称：") + e.displayName(),
      QStringLiteral("类型：") + (e.isFolderLike() ? QStringLiteral("目录") : QStringLiteral("文件")),
      QStringLiteral("压缩包路径：") + e.path,
      QStringLiteral("原始大小：") + UI::fmtSize(e.size),
      QStringLiteral("压缩后：") + UI::fmtSize(e.compressed),
      QStringLiteral("压缩率：") + UI::pct(e.size, e.compressed),
      QStringLiteral("修改时间：") + UI::fmtTime(e.modified),
      QStringLiteral("属性：") + (e.attrs.isEmpty() ? QStringLiteral("—") : e.attrs),
      QStringLiteral("加密：") + (e.encrypted ? QStringLiteral("是") : QStringLiteral("否")),
  }.join(u'\n');
}

void MainController::showInfo() {
  const QList<Entry> selected = selectedEntries();
  if (selected.isEmpty()) return;
  UI::alert(QStringLiteral("简介"), infoText(selected.first()), win);
}
