// Opening an archive: the open panel, listing on a worker thread with the password prompt as a
// blocking hop to the main thread, handing the answer to the session, the window's side of opening
// and closing, and the busy state.
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "background_work.h"
#include "json_read.h"
#include "main_controller.h"
#include "quick_preview.h"
#include "ui_helpers.h"
#include "views.h"
#include "vx_bridge.h"
#include "widgets.h"

void MainController::openArchive() {
  auto* panel = UI::fileDialog(win, QStringLiteral("打开压缩包"));
  panel->setFileMode(QFileDialog::ExistingFile);
  panel->setNameFilters(UI::fromExtensions(openableExtensions()) + QStringList{QStringLiteral("所有文件 (*)")});
  panel->setLabelText(QFileDialog::Accept, QStringLiteral("打开"));
  panel->setLabelText(QFileDialog::Reject, QStringLiteral("取消"));
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setWindowModality(Qt::WindowModal);
  QPointer<MainController> weak(this);
  connect(panel, &QFileDialog::fileSelected, this, [weak](const QString& file) {
    if (weak && !file.isEmpty()) weak->loadArchive(file);
  });
  panel->open();
}

void MainController::setBusy(bool flag, const QString& text) {
  if (flag) offerWarnings({});
  progress->show();
  cancelButton->show();
  progress->setRange(0, 0);  // indeterminate: Qt animates it by itself
  if (!text.isEmpty()) setStatus(text);
  session->setBusy(flag);
  updateToolbarState();
}

// The common end of every busy state.
void MainController::endBusy() {
  progress->hide();
  cancelButton->hide();
  progress->setRange(0, 10000);
  progress->setValue(0);
  session->setBusy(false);
  updateToolbarState();
  cancelButton->setEnabled(true);
}

void MainController::loadArchive(const QString& path) {
  if (isBusy()) return;
  // A folder is no archive: offer to make one of it.
  if (QFileInfo(path).isDir()) {
    createFrom({path});
    return;
  }
  // The password typed for the open archive goes only with a new listing of that same archive.
  const std::optional<QString> known = session->passwordFor(path);
  const QString charset = session->archive.charset;
  // Large listings become entries and a tree on the worker; only the small rest of the answer
  // travels back, so the main thread never parses or frees the big one.
  auto listed = std::make_shared<Listed>();
  auto typed = std::make_shared<std::optional<QString>>();
  Operation op;
  op.title = QStringLiteral("正在打开…");
  op.archivePath = path;
  op.password = known;
  op.cancellable = false;
  op.work = [path, charset, listed](const std::optional<QString>& password) {
    *listed = listArchive(path, password, charset);
    return listed->answer;
  };
  op.passwordTyped = [typed](const QString& password) { *typed = password; };
  op.finished = [this, path, known, listed, typed](const QJsonObject& answer, Outcome outcome) {
    if (outcome == Outcome::done && listed->listing) {
      adopt(path, answer, listed->listing, *typed);
      if (openingNested && openingNested->copy == path) {
        nested = std::exchange(openingNested, std::nullopt);
        session->archive.openedFrom = nested->openedFrom;
        updatePathBar();
        updateToolbarState();
      }
      return;
    }
    if (openingNested && openingNested->copy == path) dropNestedCopy(openingNested);
    // A remembered password that no longer fits must not keep the archive shut: without it the
    // archive is listed again.
    if (outcome == Outcome::cancelled && known && !*typed && J::str(answer, "code") == u"wrong_password") {
      session->archive.password.reset();
      loadArchive(path);
      return;
    }
    setStatus(QStringLiteral("打开失败"));
    UI::alert(QStringLiteral("无法打开压缩包"), J::str(answer, "message", QStringLiteral("未知错误")), win);
  };
  runOperation(std::move(op));
}

void MainController::adopt(const QString& path, const QJsonObject& result, std::shared_ptr<Listing> prepared,
                           const std::optional<QString>& password) {
  if (!prepared) prepared = Listing::fromAnswer(result);
  // A private copy is gone after the session; only archives the user can open again are recent.
  if (!openingNested || openingNested->copy != path) Recents::add(path);
  session->adopt(path, prepared, password);
}

void MainController::showOpened(bool anotherArchive) {
  const Archive& archive = session->archive;
  if (nested && nested->copy != archive.path) dropNestedCopy(nested);
  // A search belongs to the archive it was typed for; the next one opens showing all its entries.
  if (anotherArchive) clearSearch();
  // Preview files belong to the archive that was open; they are not needed any more.
  previewer->clear();
  win->setWindowTitle(archive.path.section(u'/', -1));
  win->setWindowFilePath(archive.path);
  sidebar->setRoot(session->archive.listing->rootDir);
  rebuildRows();
  updatePathBar();
  updateToolbarState();
  syncSidebar();
  setStatus(QStringLiteral("已打开 · %1 项 · %2 · %3")
                .arg(archive.listing->entries.size())
                .arg(UI::fmtSize(archive.listing->totalSize), archive.listing->format.toUpper()));
  emit recentsChanged();
}

void MainController::closeArchive() {
  if (isBusy()) return;
  session->close();
}

void MainController::clearSearch() {
  const QSignalBlocker quiet(searchField);
  searchField->clear();
}

void MainController::showClosed() {
  dropNestedCopy(nested);
  clearSearch();
  rows->setRows({});
  sidebar->setRoot(session->archive.listing->rootDir);
  updatePathBar();
  updateToolbarState();
  emptyBox->show();
  emptyBox->raise();
  win->setWindowTitle(QStringLiteral("vellox"));
  win->setWindowFilePath(QString());
  setStatus(QStringLiteral("就绪"));
  countLabel->clear();
  previewer->clear();
  emit recentsChanged();
}

std::optional<QString> MainController::askPassword(const QString& archivePath, bool wrong) {
  if (passwordPrompt) return passwordPrompt(wrong);
  return UI::askPassword(win, archivePath, wrong);
}
