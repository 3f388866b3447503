// Extracting the archive or the chosen entries: the sheet's answer, the clash question, the run
// through the operation runner, and copying the selection to a folder.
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

// Opening the sheet with no archive open only alerts and returns, so the lambda below only ever
// runs for an archive that was open at this moment.
void MainController::extractAction() {
  if (!session->isOpen()) {
    UI::alert(QStringLiteral("未打开压缩包"), QStringLiteral("先打开一个压缩包再解压。"), win);
    return;
  }
  // The sheet acts on the archive and selection of this moment, whatever opens meanwhile.
  const Archive target = session->archive;
  const std::optional<QList<qint64>> selection = selectedIndices(true);
  QPointer<MainController> weak(this);
  // The completion captures a QPointer rather than this, so an answer that arrives after the
  // controller is gone is dropped; target and selection are captured by value.
  ExtractSheet::present(target, win, selectedEntries(), [weak, target, selection](std::optional<ExtractSheet::Options> options) {
    // An empty options value is the sheet being cancelled, which needs no status line.
    if (!options || !weak) return;
    std::optional<QList<qint64>> indices;
    // For scope all, indices stays empty, which stands for every entry (clashesAt reads an empty
    // optional the same way); only the selected scope needs a non-empty selection.
    if (options->scope == ExtractSheet::Scope::selected) {
      indices = selection;
      if (!indices || indices->isEmpty()) {
        weak->setStatus(QStringLiteral("先选择要解压的条目"));
        return;
      }
    }
    // The fields go in the order entries, destination, clash policy, charset, password,
    // ask-about-clashes, open-afterwards and the success text that begins the status line.
    ExtractRequest request{indices, options->dest, options->policy, options->charset, options->password,
                           options->ask, options->openAfter, QStringLiteral("解压完成")};
    weak->performExtract(target, request);
  });
}

// Extracts from whatever archive the session holds now, unlike the overload below, which is given
// the archive to use.
void MainController::performExtract(const ExtractRequest& request) { performExtract(session->archive, request); }

void MainController::performExtract(const Archive& target, const ExtractRequest& request) {
  QPointer<MainController> weak(this);
  // run receives the clash policy to pass on; an empty value means the clash question was
  // cancelled, and nothing is extracted.
  auto run = [weak, target, request](std::optional<QString> chosen) {
    if (!weak) return;
    if (!chosen) {
      weak->setStatus(QStringLiteral("已取消"));
      return;
    }
    const QString overwrite = *chosen;
    // A run that fails or is cancelled takes back the folders it made and left empty.
    const UI::NewFolders made(request.dest);
    Operation op;
    op.title = QStringLiteral("正在解压");
    op.archivePath = target.path;
    op.password = request.password;
    // The work lambda copies the path, request and policy, so it does not depend on the session
    // once started; the password is whatever the runner hands it.
    op.work = [path = target.path, request, overwrite](const std::optional<QString>& password) {
      return Vx::extract(path, request.dest, request.entries, password, request.charset, overwrite);
    };
    // The password is remembered for its own archive only.
    op.passwordTyped = [weak, path = target.path](const QString& typed) {
      if (weak && weak->session->archive.path == path) weak->session->archive.password = typed;
    };
    // request and made are held by value, so the status text and folder rollback still work when
    // the controller changed archives meanwhile.
    op.finished = [weak, request, made](const QJsonObject& answer, Outcome outcome) {
      if (!weak) return;
      if (outcome != Outcome::done) made.takeBackEmpty();
      if (outcome == Outcome::done) {
        const qint64 files = J::integer(answer, "files").value_or(0);
        const QStringList warnings = J::strings(answer, "warnings");
        // With the success text 解压完成, 12 files and 2 warnings, the line reads "解压完成 · 12 个文件 · 2
        // 项告警"; without warnings the second part is left off.
        QString line = request.success + QStringLiteral(" · %1 个文件").arg(files);
        if (!warnings.isEmpty()) line += QStringLiteral(" · %1 项告警").arg(warnings.size());
        weak->setStatus(line);
        weak->offerWarnings(warnings);
        if (request.openAfter) UI::showOrSay(request.dest, false, weak->win);
      } else if (outcome == Outcome::cancelled) {
        weak->setStatus(QStringLiteral("已取消解压"));
      } else {
        weak->setStatus(QStringLiteral("解压失败"));
        UI::alert(QStringLiteral("解压失败"), J::str(answer, "message", QStringLiteral("未知错误")), weak->win);
      }
    };
    weak->runOperation(std::move(op));
  };
  // When asking is wanted, conflictCheck supplies the policy (the user's choice, or "ask" when
  // nothing clashes); otherwise the sheet's policy goes straight to run.
  if (request.askClashes)
    conflictCheck(target, request.entries, request.dest, run);
  else
    run(request.policy);
}

// At most the first 8 names are listed: with 11 clashes the text counts 11, shows 8 names and then
// a line holding only "…".
std::pair<QString, QString> MainController::clashTexts(const QStringList& clashes) {
  QStringList names = clashes.mid(0, 8);
  if (clashes.size() > 8) names << QStringLiteral("…");
  return {QStringLiteral("目标位置已有 %1 项同名内容").arg(clashes.size()), names.join(u'\n')};
}

// Collects each distinct top-level name among the wanted entries in listing order, skipping
// entries whose top-level name is empty, then keeps those already present in dest. An empty but
// present entry list matches nothing.
QStringList MainController::clashesAt(const Archive& target, const std::optional<QList<qint64>>& entries,
                                      const QString& dest) {
  QSet<qint64> wanted;
  if (entries) wanted = QSet<qint64>(entries->begin(), entries->end());
  QStringList firsts;
  for (const Entry& e : target.listing->entries) {
    if (entries && !wanted.contains(e.index)) continue;
    const QString first = topLevelName(e.path);
    if (!first.isEmpty() && !firsts.contains(first)) firsts << first;
  }
  QStringList clashes;
  for (const QString& f : firsts)
    if (QFileInfo::exists(dest + u'/' + f) || QFileInfo(dest + u'/' + f).isSymLink()) clashes << f;
  return clashes;
}

void MainController::askClash(QWidget* window, const QStringList& clashes,
                              std::function<void(std::optional<QString>)> completion) {
  const auto [message, names] = clashTexts(clashes);
  askClash(window, message, names, QStringLiteral("覆盖"), std::move(completion));
}

// The box is opened without blocking and deletes itself on close. completion runs once from
// finished: each of the three accept buttons gives its policy string, and Cancel, Escape or
// closing give an empty value.
void MainController::askClash(QWidget* window, const QString& message, const QString& names,
                              const QString& overwriteWord, std::function<void(std::optional<QString>)> completion) {
  auto* box = new QMessageBox(window);
  box->setIcon(QMessageBox::Question);
  box->setText(message);
  box->setInformativeText(names);
  QPushButton* overwrite = box->addButton(overwriteWord, QMessageBox::AcceptRole);
  QPushButton* skip = box->addButton(QStringLiteral("跳过"), QMessageBox::AcceptRole);
  QPushButton* rename = box->addButton(QStringLiteral("保留两者"), QMessageBox::AcceptRole);
  box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
  // Enter keeps both: the one answer that loses nothing.
  box->setDefaultButton(rename);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // With no parent window there is nothing to be window-modal to, so the box blocks the whole
  // application instead.
  box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
  QObject::connect(box, &QMessageBox::finished, box, [box, overwrite, skip, rename, completion] {
    QAbstractButton* clicked = box->clickedButton();
    if (clicked == overwrite) completion(QStringLiteral("overwrite"));
    else if (clicked == skip) completion(QStringLiteral("skip"));
    else if (clicked == rename) completion(QStringLiteral("rename"));
    else completion(std::nullopt);
  });
  box->open();
}

// No clash means no question: completion is called at once with "ask". Otherwise the question goes
// through askOverwrite.
void MainController::conflictCheck(const Archive& target, const std::optional<QList<qint64>>& entries,
                                   const QString& dest, std::function<void(std::optional<QString>)> completion) {
  const QStringList clashes = clashesAt(target, entries, dest);
  if (clashes.isEmpty()) {
    completion(QStringLiteral("ask"));
    return;
  }
  const auto [message, names] = clashTexts(clashes);
  askOverwrite(message, names, QStringLiteral("覆盖"), std::move(completion));
}

void MainController::chooseDirectory(const QString& title, std::function<void(const QString&)> completion) {
  // When the directoryPrompt hook is set it replaces the dialog and answers synchronously; an
  // empty answer calls nothing.
  if (directoryPrompt) {
    if (auto dir = directoryPrompt(title)) completion(*dir);
    return;
  }
  auto* panel = UI::fileDialog(win, title);
  panel->setFileMode(QFileDialog::Directory);
  panel->setOption(QFileDialog::ShowDirsOnly);
  panel->setLabelText(QFileDialog::Accept, title);
  panel->setLabelText(QFileDialog::Reject, QStringLiteral("取消"));
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setWindowModality(Qt::WindowModal);
  // Cancelling the dialog emits no fileSelected, so completion only ever receives a non-empty
  // folder.
  connect(panel, &QFileDialog::fileSelected, this, [completion](const QString& dir) {
    if (!dir.isEmpty()) completion(dir);
  });
  panel->open();
}

// Copying is an extraction of the selection with a fixed rename policy, no clash question, the
// archive's own charset and password, and opening the folder afterwards.
void MainController::copySelectedTo() {
  const auto indices = session->isOpen() ? selectedIndices(true) : std::nullopt;
  if (!indices || indices->isEmpty()) {
    setStatus(QStringLiteral("先选择要复制的条目"));
    return;
  }
  QPointer<MainController> weak(this);
  const QList<qint64> list = *indices;
  const Archive target = session->archive;
  chooseDirectory(QStringLiteral("复制到…"), [weak, list, target](const QString& dir) {
    if (!weak) return;
    // The success text names only the last part of the folder: copying to /home/a/Out shows "已复制到
    // Out".
    weak->performExtract(target, ExtractRequest{list, dir, QStringLiteral("rename"), target.charset, target.password,
                                                false, true, QStringLiteral("已复制到 ") + QFileInfo(dir).fileName()});
  });
}
