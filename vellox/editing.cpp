// Changing the open archive: adding files (the toolbar, the menu or a drop), deleting the selection
// and renaming an entry in place. Each change runs through the operation runner like extraction,
// acts on the archive it was started for, asks for the password when the engine wants one, and ends
// with a fresh listing that keeps the changed entries selected.
#include <QDir>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QListView>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTableView>

#include "json_read.h"
#include "main_controller.h"
#include "preferences.h"
#include "sources_chooser.h"
#include "ui_helpers.h"
#include "views.h"
#include "vx_bridge.h"

namespace {

// At most eight names, then "…": enough to recognise what a question is about.
QString someNames(const QStringList& names) {
  QStringList out = names.mid(0, 8);
  if (names.size() > 8) out << QStringLiteral("…");
  return out.join(u'\n');
}

QString folderPrefix(const QString& folder) { return folder.isEmpty() ? QString() : folder + u'/'; }

// The index an entry goes by in a request: its own, or for a folder row of the file area the
// folder's record when the archive has one.
std::optional<qint64> recordOf(const Entry& entry, const QList<Entry>& entries) {
  if (entry.index >= 0) return entry.index;
  for (const Entry& e : entries)
    if (e.isDir && e.path == entry.path) return e.index;
  return std::nullopt;
}

}  // namespace

std::optional<QString> MainController::readOnlyReason(const Archive& archive) {
  if (!archive.isOpen()) return QStringLiteral("未打开压缩包");
  // Changes would go to the private copy, not to the archive it came from.
  if (!archive.openedFrom.isEmpty()) return QStringLiteral("压缩包中的压缩包只能读取，不能修改");
  // The engine refuses these with the same words; the window says them before anything is tried.
  static const QRegularExpression part(QStringLiteral("\\.[0-9]{3}$"));
  if (part.match(archive.path).hasMatch() && QFileInfo::exists(archive.path.left(archive.path.size() - 4) + ".001"))
    return QStringLiteral("分卷压缩包只能读取，不能修改");
  const QString format = archive.listing->format.toLower();
  if (format == u"rar") return QStringLiteral("RAR 压缩包只能读取，不能修改");
  if (format == u"gz" || format == u"bz2" || format == u"xz" || format == u"zst")
    return QStringLiteral("单个压缩文件不是归档，不能修改");
  static const QStringList editable{"zip", "7z", "tar", "tar.gz", "tar.bz2", "tar.xz", "tar.zst"};
  if (!editable.contains(format)) return QStringLiteral("不能修改 %1 格式的压缩包").arg(archive.listing->format.toUpper());
  return std::nullopt;
}

bool MainController::canEdit() const { return !isBusy() && !readOnlyReason(session->archive); }

bool MainController::readyToEdit() {
  // A key pressed on an archive that cannot change says why in the status row.
  if (const auto reason = readOnlyReason(session->archive); reason && session->isOpen() && !isBusy())
    setStatus(*reason);
  return canEdit();
}

std::pair<QString, QString> MainController::deleteTexts(const QList<Entry>& entries) {
  QStringList names;
  for (const Entry& e : entries) names << e.displayName();
  return {QStringLiteral("删除选中的 %1 项？").arg(entries.size()), someNames(names) + QStringLiteral("\n\n删除后无法撤销。")};
}

std::pair<QString, QString> MainController::addTexts(const QString& archivePath, const QStringList& sources,
                                                     const QString& folder) {
  QStringList names;
  for (const QString& s : sources) names << QFileInfo(s).fileName();
  QString detail = someNames(names);
  if (!folder.isEmpty()) detail = QStringLiteral("放入文件夹 %1\n\n").arg(folder) + detail;
  return {QStringLiteral("添加到 %1？").arg(QFileInfo(archivePath).fileName()), detail};
}

// ---- adding ----

void MainController::addFilesAction() {
  if (!readyToEdit()) return;
  const Archive target = session->archive;
  const QString folder = target.cwd;
  QPointer<MainController> weak(this);
  auto chosen = [weak, target, folder](const QStringList& files) {
    if (!weak || files.isEmpty()) return;
    weak->performEdit(target, Edit{Edit::Kind::add, files, folder, {}, {}}, target.password);
  };
  if (filesPrompt) {
    if (auto files = filesPrompt()) chosen(*files);
    return;
  }
  // Folders go in with everything inside them, as when they are dropped.
  SourcesChooser::open(win, QStringLiteral("添加文件…"), QFileInfo(target.path).path(), QStringLiteral("添加"), chosen);
}

void MainController::dropped(const QList<QUrl>& urls) {
  const auto candidate = dropCandidate(urls);
  if (!candidate) return;
  if (!canEdit()) {
    loadArchive(candidate->toLocalFile());
    return;
  }
  QStringList sources;
  for (const QUrl& url : urls)
    if (url.isLocalFile() && QFileInfo::exists(url.toLocalFile())) sources << url.toLocalFile();
  if (sources.isEmpty()) return;
  // An archive among the dropped files may be meant to be opened instead; the question offers that.
  const QString opened = candidate->toLocalFile();
  const QString last = opened.section(u'/', -1);
  const bool offerOpen = QFileInfo(opened).isFile() &&
                         archiveExtensions().contains(last.section(u'.', -1).toLower()) && last.contains(u'.');
  const Archive target = session->archive;
  const QString folder = target.cwd;
  QPointer<MainController> weak(this);
  auto answered = [weak, target, folder, sources, opened](DropChoice choice) {
    if (!weak) return;
    if (choice == DropChoice::open) weak->loadArchive(opened);
    if (choice == DropChoice::add) weak->performEdit(target, Edit{Edit::Kind::add, sources, folder, {}, {}}, target.password);
  };
  const auto [message, detail] = addTexts(target.path, sources, folder);
  if (addPrompt) {
    answered(addPrompt(message, detail, offerOpen));
    return;
  }
  auto* box = new QMessageBox(win);
  box->setIcon(QMessageBox::Question);
  box->setText(message);
  box->setInformativeText(detail);
  QPushButton* add = box->addButton(QStringLiteral("添加"), QMessageBox::AcceptRole);
  QPushButton* open = offerOpen ? box->addButton(QStringLiteral("打开"), QMessageBox::ActionRole) : nullptr;
  box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
  box->setDefaultButton(add);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  connect(box, &QMessageBox::finished, this, [box, add, open, answered] {
    QAbstractButton* clicked = box->clickedButton();
    answered(clicked == add ? DropChoice::add : (open && clicked == open) ? DropChoice::open : DropChoice::cancel);
  });
  box->open();
}

// ---- deleting ----

void MainController::deleteSelected() {
  if (!readyToEdit()) return;
  const QList<Entry> chosen = selectedEntries();
  if (chosen.isEmpty()) {
    setStatus(QStringLiteral("先选择要删除的条目"));
    return;
  }
  // A folder with a record of its own takes its contents with it; a folder that only the paths
  // imply is its contents.
  QSet<qint64> set;
  for (const Entry& e : chosen) {
    if (const auto record = recordOf(e, session->archive.listing->entries))
      set.insert(*record);
    else
      for (qint64 index : session->indicesUnder(e.path)) set.insert(index);
  }
  QList<qint64> indices(set.begin(), set.end());
  std::sort(indices.begin(), indices.end());
  const Archive target = session->archive;
  QPointer<MainController> weak(this);
  auto confirmed = [weak, target, indices](bool yes) {
    if (!weak || !yes) return;
    weak->performEdit(target, Edit{Edit::Kind::remove, {}, {}, indices, {}}, target.password);
  };
  if (!Preferences::load().confirmDelete) {
    confirmed(true);
    return;
  }
  const auto [message, detail] = deleteTexts(chosen);
  if (deletePrompt) {
    confirmed(deletePrompt(message, detail));
    return;
  }
  auto* box = new QMessageBox(win);
  box->setIcon(QMessageBox::Warning);
  box->setText(message);
  box->setInformativeText(detail);
  QPushButton* remove = box->addButton(QStringLiteral("删除"), QMessageBox::DestructiveRole);
  QPushButton* keep = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
  // Enter keeps the entries: deleting is not undone.
  box->setDefaultButton(keep);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  connect(box, &QMessageBox::finished, this, [box, remove, confirmed] { confirmed(box->clickedButton() == remove); });
  box->open();
}

// ---- renaming ----

void MainController::renameSelected() {
  if (!readyToEdit()) return;
  const QList<int> selected = activeRows();
  if (selected.isEmpty()) return;
  QAbstractItemView* view = grid->isHidden() ? static_cast<QAbstractItemView*>(table) : grid;
  const QModelIndex index = rows->index(selected.first(), 0);
  view->setCurrentIndex(index);
  view->edit(index);
}

void MainController::renameEntry(const Entry& entry, const QString& typed) {
  if (!canEdit() || typed.isEmpty() || typed == entry.displayName()) return;
  // The name replaces the last part of the path; a name given as an absolute path is sent as it
  // is, so the engine refuses it as one.
  const QString parent = parentOf(entry.path);
  const QString renamed = typed.startsWith(u'/') ? typed : folderPrefix(parent) + typed;
  QList<Vx::Rename> renames;
  if (const auto record = recordOf(entry, session->archive.listing->entries)) {
    renames.append({*record, renamed});
  } else {
    // A folder only the paths imply moves entry by entry.
    QHash<qint64, QString> pathOf;
    for (const Entry& e : session->archive.listing->entries) pathOf.insert(e.index, e.path);
    for (qint64 index : session->indicesUnder(entry.path))
      renames.append({index, renamed + pathOf.value(index).mid(entry.path.size())});
  }
  if (renames.isEmpty()) return;
  const Archive target = session->archive;
  performEdit(target, Edit{Edit::Kind::rename, {}, {}, {}, renames, renamed}, target.password);
}

// ---- the operation ----

void MainController::performEdit(const Archive& target, const Edit& edit, const std::optional<QString>& password) {
  static const char* const verbs[] = {"添加", "删除", "重命名"};
  const QString verb = QString::fromUtf8(verbs[int(edit.kind)]);
  if (edit.kind == Edit::Kind::add && target.listing->encrypted && !password) {
    // Files added to an encrypted archive are encrypted like the rest; without the password the
    // engine would add them readable to anyone, so the password is asked for first.
    const auto typed = askPassword(target.path, false);
    if (!typed) {
      setStatus(QStringLiteral("已取消") + verb);
      return;
    }
    if (session->archive.path == target.path) session->archive.password = typed;
    performEdit(target, edit, typed);
    return;
  }
  QPointer<MainController> weak(this);
  // The password that went with the last attempt, for a second run after the clash question.
  auto used = std::make_shared<std::optional<QString>>(password);
  Operation op;
  op.title = QStringLiteral("正在") + verb;
  op.archivePath = target.path;
  op.password = password;
  op.work = [target, edit](const std::optional<QString>& pw) {
    return Vx::update(target.path, pw, target.charset, edit.add, edit.folder, edit.remove, edit.rename,
                      edit.overwrite);
  };
  op.passwordTyped = [weak, used, path = target.path](const QString& typed) {
    *used = typed;
    if (weak && weak->session->archive.path == path) weak->session->archive.password = typed;
  };
  op.finished = [weak, target, edit, verb, used](const QJsonObject& answer, Outcome outcome) {
    if (!weak) return;
    if (outcome == Outcome::done) {
      QString line = verb + QStringLiteral("完成");
      if (edit.kind == Edit::Kind::add)
        line += QStringLiteral(" · %1 个文件").arg(J::integer(answer, "files").value_or(0));
      const QStringList warnings = J::strings(answer, "warnings");
      if (!warnings.isEmpty()) line += QStringLiteral(" · %1 项告警").arg(warnings.size());
      weak->setStatus(line);
      weak->offerWarnings(warnings);
      // Only the archive in view is listed again; another one opened meanwhile stays as it is.
      if (weak->session->archive.path != target.path) return;
      QStringList changed;
      if (edit.kind == Edit::Kind::add)
        for (const QString& s : edit.add) changed << folderPrefix(edit.folder) + QFileInfo(s).fileName();
      if (edit.kind == Edit::Kind::rename) changed << edit.renamedTo;
      // The listing's busy state takes the warnings away; they come back with the line.
      weak->relist([weak, changed, line, warnings] {
        if (!weak) return;
        weak->selectPaths(changed);
        weak->setStatus(line);
        weak->offerWarnings(warnings);
      });
    } else if (outcome == Outcome::cancelled) {
      weak->setStatus(QStringLiteral("已取消") + verb);
    } else if (outcome == Outcome::exists && edit.overwrite.isEmpty()) {
      // Nothing was changed: the engine named the files that would land on stored ones.
      weak->askAddClash(J::str(answer, "message"), [weak, target, edit, used](std::optional<QString> policy) {
        if (!weak) return;
        if (!policy) {
          weak->setStatus(QStringLiteral("已取消添加"));
          return;
        }
        Edit answered = edit;
        answered.overwrite = *policy;
        weak->performEdit(target, answered, *used);
      });
    } else {
      weak->setStatus(verb + QStringLiteral("失败"));
      UI::alert(verb + QStringLiteral("失败"), J::str(answer, "message", QStringLiteral("未知错误")), weak->win);
    }
  };
  runOperation(std::move(op));
}

void MainController::askAddClash(const QString& engineMessage, std::function<void(std::optional<QString>)> completion) {
  // The engine's text is "压缩包中已有同名文件：a、b"; the question shows the names one a line.
  const QString message = QStringLiteral("压缩包中已有同名文件");
  QString names = engineMessage.section(QStringLiteral("："), 1);
  if (names.isEmpty()) names = engineMessage;
  names.replace(QStringLiteral("、"), QStringLiteral("\n"));
  askOverwrite(message, names, QStringLiteral("替换"), std::move(completion));
}

void MainController::selectPaths(const QStringList& paths) {
  QAbstractItemView* view = grid->isHidden() ? static_cast<QAbstractItemView*>(table) : grid;
  const QSet<QString> wanted(paths.begin(), paths.end());
  QItemSelection selection;
  QModelIndex first;
  for (int row = 0; row < shown().size(); ++row) {
    if (!wanted.contains(shown()[row].path)) continue;
    const QModelIndex index = rows->index(row, 0);
    if (!first.isValid()) first = index;
    selection.select(index, rows->index(row, rows->columnCount() - 1));
  }
  view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  if (first.isValid()) {
    view->selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
    view->scrollTo(first);
  }
  selectionChanged();
}
