// Creating a new archive from the sheet's choices, and revealing the result.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QMainWindow>
#include <QUrl>

#include "create_sheet.h"
#include "json_read.h"
#include "main_controller.h"
#include "ui_helpers.h"
#include "vx_bridge.h"

void MainController::createAction() { createFrom({}); }

void MainController::createFrom(const QStringList& sources) {
  if (isBusy()) return;
  const QString defaultDir = session->isOpen() ? QFileInfo(session->archive.path).path() : QDir::homePath();
  QPointer<MainController> weak(this);
  CreateSheet* sheet = CreateSheet::present(win, defaultDir, [weak](std::optional<CreateSheet::Options> options) {
    if (!options || !weak) return;
    const CreateSheet::Options o = *options;
    Operation op;
    op.title = QStringLiteral("正在压缩");
    op.work = [o](const std::optional<QString>&) {
      return Vx::create(o.dest, o.sources, o.format, o.level, o.password, o.volume, o.charset, o.encryptNames);
    };
    op.finished = [weak, o](const QJsonObject& answer, Outcome outcome) {
      if (!weak) return;
      if (outcome == Outcome::done) {
        // A split archive is its parts: the first one (".001") is what exists and opens.
        const QStringList outputs = J::strings(answer, "outputs");
        const QString made = outputs.isEmpty() ? o.dest : outputs.first();
        weak->setStatus(QStringLiteral("压缩完成 · %1 个文件 → %2")
                            .arg(J::integer(answer, "files").value_or(0))
                            .arg(QFileInfo(made).fileName()));
        if (o.reveal) UI::showOrSay(made, true, weak->win);
      } else if (outcome == Outcome::cancelled) {
        weak->setStatus(QStringLiteral("已取消压缩"));
      } else {
        weak->setStatus(QStringLiteral("压缩失败"));
        UI::alert(QStringLiteral("压缩失败"), J::str(answer, "message", QStringLiteral("未知错误")), weak->win);
      }
    };
    weak->runOperation(std::move(op));
  });
  if (!sources.isEmpty()) sheet->setSources(sources);
}
