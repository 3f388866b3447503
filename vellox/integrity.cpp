// Testing the open archive's integrity, and listing it again while keeping the folder in view.
#include <QMainWindow>
#include <QThreadPool>

#include "json_read.h"
#include "main_controller.h"
#include "ui_helpers.h"
#include "vx_bridge.h"

void MainController::testAction() {
  if (!archive.isOpen()) {
    UI::alert(QStringLiteral("未打开压缩包"), QStringLiteral("先打开一个压缩包。"), win);
    return;
  }
  const QString path = archive.path, charset = archive.charset;
  const std::optional<QString> password = archive.password;
  QPointer<MainController> weak(this);
  runOperation(
      QStringLiteral("正在校验完整性"), [path, password, charset] { return Vx::test(path, password, charset); },
      [weak](const QJsonObject& answer) {
        if (!weak) return;
        const QStringList warnings = J::strings(answer, "warnings");
        const qint64 files = J::integer(answer, "files").value_or(0);
        if (J::ok(answer) && !warnings.isEmpty()) {
          weak->setStatus(QStringLiteral("校验完成 · %1 个文件 · %2 项告警").arg(files).arg(warnings.size()));
        } else if (J::ok(answer)) {
          weak->setStatus(QStringLiteral("校验通过 · %1 个文件完好").arg(files));
        } else {
          weak->setStatus(QStringLiteral("校验未通过"));
          UI::alert(QStringLiteral("校验未通过"), J::str(answer, "message", QStringLiteral("未知错误")), weak->win);
        }
      });
}

void MainController::refreshAction() {
  if (!archive.isOpen() || busy) return;
  const QString path = archive.path, charset = archive.charset, cwd = archive.cwd;
  const std::optional<QString> password = archive.password;
  setBusy(true, QStringLiteral("正在刷新…"));
  QPointer<MainController> weak(this);
  QThreadPool::globalInstance()->start([weak, path, password, charset, cwd] {
    QJsonObject answer = Vx::list(path, password, charset);
    std::shared_ptr<Listing> prepared = J::ok(answer) ? Listing::fromAnswer(answer) : nullptr;
    answer = withoutEntries(answer);
    if (!weak) return;
    QMetaObject::invokeMethod(
        weak.data(),
        [weak, path, cwd, answer, prepared] {
          if (!weak) return;
          MainController* self = weak.data();
          self->endBusy();
          if (J::ok(answer)) {
            self->adopt(path, answer, prepared);
            self->archive.cwd = cwd;
            self->rebuildRows();
            self->updatePathBar();
            self->updateToolbarState();
            self->syncSidebar();
            self->setStatus(QStringLiteral("已刷新 · %1 项").arg(self->archive.entries.size()));
          }
          emit self->idle();
        },
        Qt::QueuedConnection);
  });
}
