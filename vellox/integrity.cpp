// Testing the open archive's integrity, and listing it again while keeping the folder in view.
#include <QMainWindow>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include "background_work.h"
#include "json_read.h"
#include "main_controller.h"
#include "ui_helpers.h"
#include "vx_bridge.h"

// The path and charset are copied now, so a test keeps working on this archive if another is
// opened meanwhile.
void MainController::testAction() {
  if (!session->isOpen()) {
    UI::alert(QStringLiteral("未打开压缩包"), QStringLiteral("先打开一个压缩包。"), win);
    return;
  }
  const QString path = session->archive.path, charset = session->archive.charset;
  QPointer<MainController> weak(this);
  Operation op;
  op.title = QStringLiteral("正在校验完整性");
  op.archivePath = path;
  op.password = session->archive.password;
  op.work = [path, charset](const std::optional<QString>& password) { return Vx::test(path, password, charset); };
  // A password typed during the test is kept only if the same archive is still open.
  op.passwordTyped = [weak, path](const QString& typed) {
    if (weak && weak->session->archive.path == path) weak->session->archive.password = typed;
  };
  op.finished = [weak](const QJsonObject& answer, Outcome outcome) {
    if (!weak) return;
    const QStringList warnings = J::strings(answer, "warnings");
    const qint64 files = J::integer(answer, "files").value_or(0);
    // A test that finishes with warnings reports "校验完成" with a count and offers the warnings
    // rather than claiming a pass.
    if (outcome == Outcome::done && !warnings.isEmpty()) {
      weak->setStatus(QStringLiteral("校验完成 · %1 个文件 · %2 项告警").arg(files).arg(warnings.size()));
      weak->offerWarnings(warnings);
    } else if (outcome == Outcome::done) {
      weak->setStatus(QStringLiteral("校验通过 · %1 个文件完好").arg(files));
    } else if (outcome == Outcome::cancelled) {
      weak->setStatus(QStringLiteral("已取消校验"));
    } else {
      weak->setStatus(QStringLiteral("校验未通过"));
      UI::alert(QStringLiteral("校验未通过"), J::str(answer, "message", QStringLiteral("未知错误")), weak->win);
    }
  };
  runOperation(std::move(op));
}

// The status line only follows a successful re-listing, since relist calls then only then.
void MainController::refreshAction() {
  relist([this] { setStatus(QStringLiteral("已刷新 · %1 项").arg(session->archive.listing->entries.size())); });
}

// Does nothing when no archive is open or work is already running. A vanished file goes to
// archiveMissing instead of being listed again. Listing runs in the background with the current
// password and charset; on success the new listing is adopted and the old folder reopened if it
// still exists. A failed listing keeps the old one, and idle is emitted either way.
void MainController::relist(std::function<void()> then) {
  if (!session->isOpen() || isBusy()) return;
  const QString path = session->archive.path, charset = session->archive.charset, cwd = session->archive.cwd;
  if (!QFileInfo::exists(path)) {
    archiveMissing(path);
    return;
  }
  const std::optional<QString> password = session->archive.password;
  setBusy(true, QStringLiteral("正在刷新…"));
  struct Relisted {
    QJsonObject answer;
    std::shared_ptr<Listing> listing;
  };
  Background::run(
      this,
      [path, password, charset] {
        Listed listed = listArchive(path, password, charset);
        return Relisted{std::move(listed.answer), std::move(listed.listing)};
      },
      [this, path, cwd, then = std::move(then)](Relisted relisted) {
        endBusy();
        if (J::ok(relisted.answer)) {
          adopt(path, relisted.answer, relisted.listing);
          if (session->folder(cwd)) session->navigate(cwd, false);
          then();
        }
        emit idle();
      });
}

// An archive not in the recent list just gets an alert. Otherwise the user is asked whether to
// drop it, and missingPrompt, when set, answers in place of the box; removing it is the default
// button.
void MainController::archiveMissing(const QString& path) {
  setStatus(QStringLiteral("压缩包已不存在"));
  if (!Recents::all().contains(path)) {
    UI::alert(QStringLiteral("压缩包已不存在"), path, win);
    return;
  }
  const bool remove = missingPrompt ? missingPrompt(path) : [&] {
    QMessageBox box(win);
    box.setIcon(QMessageBox::Warning);
    box.setText(QStringLiteral("压缩包已不存在"));
    box.setInformativeText(path + QStringLiteral("\n\n它可能已被移动或删除。要把它从最近打开中移除吗？"));
    QPushButton* drop = box.addButton(QStringLiteral("从列表中移除"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("保留"), QMessageBox::RejectRole);
    box.setDefaultButton(drop);
    box.exec();
    return box.clickedButton() == drop;
  }();
  if (remove) {
    Recents::remove(path);
    emit recentsChanged();
  }
}
