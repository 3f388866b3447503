// Extracting the archive or the chosen entries: the sheet's answer, the clash question, the run
// through the operation runner, the password retry, and copying the selection to a folder.
#include <QFileDialog>
#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QUrl>

#include "extract_sheet.h"
#include "json_read.h"
#include "main_controller.h"
#include "ui_helpers.h"
#include "vx_bridge.h"

void MainController::extractAction() {
  if (!archive.isOpen()) {
    UI::alert(QStringLiteral("未打开压缩包"), QStringLiteral("先打开一个压缩包再解压。"), win);
    return;
  }
  QPointer<MainController> weak(this);
  ExtractSheet::present(archive, win, selectedEntries(), [weak](std::optional<ExtractSheet::Options> options) {
    if (!options || !weak) return;
    std::optional<QList<qint64>> indices;
    if (options->scope == ExtractSheet::Scope::selected) {
      indices = weak->selectedIndices(true);
      if (!indices || indices->isEmpty()) {
        weak->setStatus(QStringLiteral("先选择要解压的条目"));
        return;
      }
    }
    weak->performExtract(indices, options->dest, options->policy, options->charset, options->password, options->ask,
                         options->openAfter, QStringLiteral("解压完成"));
  });
}

void MainController::performExtract(const std::optional<QList<qint64>>& entries, const QString& dest,
                                    const QString& policy, const QString& charset,
                                    const std::optional<QString>& password, bool ask, bool openAfter,
                                    const QString& success) {
  QPointer<MainController> weak(this);
  auto run = [weak, entries, dest, charset, password, openAfter, success](std::optional<QString> chosen) {
    if (!weak) return;
    if (!chosen) {
      weak->setStatus(QStringLiteral("已取消"));
      return;
    }
    const QString path = weak->archive.path;
    const QString overwrite = *chosen;
    weak->runOperation(
        QStringLiteral("正在解压"),
        [path, dest, entries, password, charset, overwrite] {
          return Vx::extract(path, dest, entries, password, charset, overwrite);
        },
        [weak, entries, dest, overwrite, charset, openAfter, success](const QJsonObject& answer) {
          if (!weak) return;
          const QString code = J::str(answer, "code");
          if (J::ok(answer)) {
            const qint64 files = J::integer(answer, "files").value_or(0);
            const QStringList warnings = J::strings(answer, "warnings");
            QString line = success + QStringLiteral(" · %1 个文件").arg(files);
            if (!warnings.isEmpty()) line += QStringLiteral(" · %1 项告警").arg(warnings.size());
            weak->setStatus(line);
            if (openAfter) UI::openUrl(QUrl::fromLocalFile(dest));
          } else if (J::boolean(answer, "cancelled") || code == u"cancelled") {
            weak->setStatus(QStringLiteral("已取消解压"));
          } else if (code == u"password_required" || code == u"wrong_password") {
            const auto typed = weak->askPassword(code == u"wrong_password");
            if (!typed) return;
            // The archive keeps the last password typed, right or wrong; the retry skips the clash check.
            weak->archive.password = typed;
            weak->performExtract(entries, dest, overwrite, charset, typed, false, openAfter, success);
          } else {
            weak->setStatus(QStringLiteral("解压失败"));
            UI::alert(QStringLiteral("解压失败"), J::str(answer, "message", QStringLiteral("未知错误")), weak->win);
          }
        });
  };
  if (ask)
    conflictCheck(entries, dest, run);
  else
    run(policy);
}

std::pair<QString, QString> MainController::clashTexts(const QStringList& clashes) {
  QStringList names = clashes.mid(0, 8);
  if (clashes.size() > 8) names << QStringLiteral("…");
  return {QStringLiteral("目标位置已有 %1 项同名内容").arg(clashes.size()), names.join(u'\n')};
}

void MainController::conflictCheck(const std::optional<QList<qint64>>& entries, const QString& dest,
                                   std::function<void(std::optional<QString>)> completion) {
  QSet<qint64> wanted;
  if (entries) wanted = QSet<qint64>(entries->begin(), entries->end());
  QStringList firsts;
  for (const Entry& e : archive.entries) {
    if (entries && !wanted.contains(e.index)) continue;
    const QStringList parts = e.path.split(u'/', Qt::SkipEmptyParts);
    if (!parts.isEmpty() && !firsts.contains(parts.first())) firsts << parts.first();
  }
  QStringList clashes;
  for (const QString& f : firsts)
    if (QFileInfo::exists(dest + u'/' + f)) clashes << f;
  if (clashes.isEmpty()) {
    completion(QStringLiteral("ask"));
    return;
  }
  const auto [message, names] = clashTexts(clashes);
  if (clashPrompt) {
    completion(clashPrompt(message, names));
    return;
  }
  auto* box = new QMessageBox(win);
  box->setIcon(QMessageBox::Question);
  box->setText(message);
  box->setInformativeText(names);
  QPushButton* overwrite = box->addButton(QStringLiteral("覆盖"), QMessageBox::AcceptRole);
  QPushButton* skip = box->addButton(QStringLiteral("跳过"), QMessageBox::AcceptRole);
  QPushButton* rename = box->addButton(QStringLiteral("保留两者"), QMessageBox::AcceptRole);
  box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  connect(box, &QMessageBox::finished, this, [box, overwrite, skip, rename, completion] {
    QAbstractButton* clicked = box->clickedButton();
    if (clicked == overwrite) completion(QStringLiteral("overwrite"));
    else if (clicked == skip) completion(QStringLiteral("skip"));
    else if (clicked == rename) completion(QStringLiteral("rename"));
    else completion(std::nullopt);
  });
  box->open();
}

void MainController::chooseDirectory(const QString& title, std::function<void(const QString&)> completion) {
  if (directoryPrompt) {
    if (auto dir = directoryPrompt(title)) completion(*dir);
    return;
  }
  auto* panel = new QFileDialog(win, title);
  panel->setFileMode(QFileDialog::Directory);
  panel->setOption(QFileDialog::ShowDirsOnly);
  panel->setLabelText(QFileDialog::Accept, title);
  panel->setLabelText(QFileDialog::Reject, QStringLiteral("取消"));
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setWindowModality(Qt::WindowModal);
  connect(panel, &QFileDialog::fileSelected, this, [completion](const QString& dir) {
    if (!dir.isEmpty()) completion(dir);
  });
  panel->open();
}

void MainController::copySelectedTo() {
  const auto indices = archive.isOpen() ? selectedIndices(true) : std::nullopt;
  if (!indices || indices->isEmpty()) {
    setStatus(QStringLiteral("先选择要复制的条目"));
    return;
  }
  QPointer<MainController> weak(this);
  const QList<qint64> list = *indices;
  chooseDirectory(QStringLiteral("复制到…"), [weak, list](const QString& dir) {
    if (!weak) return;
    weak->performExtract(list, dir, QStringLiteral("rename"), weak->archive.charset, weak->archive.password, false,
                         true, QStringLiteral("已复制到 ") + QFileInfo(dir).fileName());
  });
}
