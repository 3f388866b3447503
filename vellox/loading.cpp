// Opening an archive: the open panel, listing on a worker thread with the password prompt as a
// blocking hop to the main thread, installing the answer, closing, and the busy state.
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
#include <QThreadPool>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "json_read.h"
#include "main_controller.h"
#include "quick_preview.h"
#include "ui_helpers.h"
#include "views.h"
#include "vx_bridge.h"
#include "widgets.h"

std::shared_ptr<Listing> Listing::fromAnswer(const QJsonObject& result) {
  auto listing = std::make_shared<Listing>();
  listing->format = J::str(result, "format");
  const QJsonValue entries = result.value(QLatin1String("entries"));
  if (entries.isArray()) listing->entries = parseEntries(entries.toArray());
  listing->totalSize = J::unsignedOr0(result, "total_size");
  listing->encrypted = J::boolean(result, "encrypted");
  listing->rootDir = std::make_shared<DirNode>(QStringLiteral("全部文件"), QString());
  listing->rootDir->children = ArchiveTree::build(listing->entries);
  listing->index();
  listing->lowerPaths.reserve(listing->entries.size());
  for (const Entry& e : listing->entries) listing->lowerPaths << e.path.toLower();
  return listing;
}

QJsonObject withoutEntries(const QJsonObject& answer) {
  QJsonObject rest;
  for (auto it = answer.begin(); it != answer.end(); ++it)
    if (it.key() != QLatin1String("entries")) rest.insert(it.key(), it.value());
  return rest;
}

void MainController::openArchive() {
  auto* panel = new QFileDialog(win, QStringLiteral("打开压缩包"));
  panel->setFileMode(QFileDialog::ExistingFile);
  panel->setNameFilters(UI::fromExtensions(archiveExtensions()) + QStringList{QStringLiteral("所有文件 (*)")});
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
  busy = flag;
  progress->show();
  cancelButton->show();
  progress->setRange(0, 0);  // indeterminate: Qt animates it by itself
  if (!text.isEmpty()) setStatus(text);
  updateToolbarState();
}

// The common end of every busy state.
void MainController::endBusy() {
  busy = false;
  progress->hide();
  cancelButton->hide();
  progress->setRange(0, 10000);
  progress->setValue(0);
  updateToolbarState();
  cancelButton->setEnabled(true);
}

void MainController::loadArchive(const QString& path) {
  if (busy) return;
  setBusy(true, QStringLiteral("正在打开…"));
  const std::optional<QString> password = archive.password;
  const QString charset = archive.charset;
  QPointer<MainController> weak(this);
  QThreadPool::globalInstance()->start([weak, path, password, charset] {
    QJsonObject result = Vx::list(path, password, charset);
    std::optional<QString> entered;
    if (!J::ok(result)) {
      const QString code = J::str(result, "code");
      if (code == u"password_required" || code == u"wrong_password") {
        std::optional<QString> typed;
        const bool wrong = code == u"wrong_password";
        // The prompt is modal on the main thread; this worker waits for its answer.
        if (weak) {
          QMetaObject::invokeMethod(
              weak.data(), [&typed, &weak, wrong] { if (weak) typed = weak->askPassword(wrong); },
              Qt::BlockingQueuedConnection);
        }
        if (typed) {
          result = Vx::list(path, typed, charset);
          entered = typed;
        } else if (wrong) {
          result = Vx::list(path, std::nullopt, charset);
        }
      }
    }
    // Large listings become entries and a tree here, off the main thread; only the small rest of
    // the answer travels back, so the main thread never parses or frees the big one.
    std::shared_ptr<Listing> prepared = J::ok(result) ? Listing::fromAnswer(result) : nullptr;
    result = withoutEntries(result);
    if (!weak) return;
    QMetaObject::invokeMethod(
        weak.data(),
        [weak, path, result, entered, prepared] {
          if (!weak) return;
          MainController* self = weak.data();
          self->endBusy();
          if (J::ok(result)) {
            if (entered) self->archive.password = entered;
            self->adopt(path, result, prepared);
          } else {
            self->setStatus(QStringLiteral("打开失败"));
            UI::alert(QStringLiteral("无法打开压缩包"), J::str(result, "message", QStringLiteral("未知错误")), self->win);
          }
          emit self->idle();
        },
        Qt::QueuedConnection);
  });
}

void MainController::adopt(const QString& path, const QJsonObject& result, std::shared_ptr<Listing> prepared) {
  if (!prepared) prepared = Listing::fromAnswer(result);
  releaseInBackground();
  Archive next;
  next.password = archive.password;
  next.path = path;
  next.format = prepared->format;
  next.entries = prepared->entries;
  next.totalSize = prepared->totalSize;
  next.encrypted = prepared->encrypted;
  archive = std::move(next);
  Recents::add(path);
  win->setWindowTitle(path.section(u'/', -1));
  win->setWindowFilePath(path);
  rootDir = prepared->rootDir;
  sidebar->setRoot(rootDir);
  // The index was built with the listing; it is what rebuildIndex would make from it.
  treeMap = prepared->treeMap;
  filesByDir = prepared->filesByDir;
  lowerPaths = prepared->lowerPaths;
  archive.cwd.clear();
  rebuildRows();
  updatePathBar();
  updateToolbarState();
  syncSidebar();
  setStatus(QStringLiteral("已打开 · %1 项 · %2 · %3")
                .arg(archive.entries.size())
                .arg(UI::fmtSize(archive.totalSize), archive.format.toUpper()));
  emit recentsChanged();
}

// Freeing the model of a very large archive takes longer than a frame; a worker does it.
void MainController::releaseInBackground() {
  auto old = std::make_shared<Listing>();
  old->entries = std::exchange(archive.entries, {});
  old->rootDir = std::exchange(rootDir, nullptr);
  old->treeMap = std::exchange(treeMap, {});
  old->filesByDir = std::exchange(filesByDir, {});
  old->lowerPaths = std::exchange(lowerPaths, {});
  shown.clear();
  rows->setRows({});
  sidebar->setRoot(nullptr);
  QThreadPool::globalInstance()->start([old]() mutable { old.reset(); });
}

void MainController::closeArchive() {
  if (busy) return;
  releaseInBackground();
  archive = Archive();
  rootDir = std::make_shared<DirNode>(QStringLiteral("全部文件"), QString());
  treeMap.clear();
  filesByDir.clear();
  lowerPaths.clear();
  shown.clear();
  navStack.clear();
  navForward.clear();
  rows->setRows({});
  sidebar->setRoot(rootDir);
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

std::optional<QString> MainController::askPassword(bool wrong) {
  if (passwordPrompt) return passwordPrompt(wrong);
  QDialog dialog(win);
  dialog.setWindowTitle(QStringLiteral("vellox"));
  dialog.setWindowModality(Qt::ApplicationModal);
  auto* layout = new QHBoxLayout(&dialog);
  layout->setContentsMargins(20, 18, 20, 14);
  layout->setSpacing(16);
  auto* iconLabel = new QLabel;
  iconLabel->setPixmap(QIcon::fromTheme(QStringLiteral("dialog-password"),
                                        dialog.style()->standardIcon(QStyle::SP_MessageBoxQuestion))
                           .pixmap(48, 48));
  iconLabel->setAlignment(Qt::AlignTop);
  layout->addWidget(iconLabel);
  auto* column = new QVBoxLayout;
  column->setSpacing(8);
  auto* title = new QLabel(wrong ? QStringLiteral("密码不正确") : QStringLiteral("该压缩包需要密码"));
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  column->addWidget(title);
  column->addWidget(new QLabel(wrong ? QStringLiteral("请重新输入压缩包密码") : QStringLiteral("需要密码才能读取内容")));
  auto* field = new QLineEdit;
  field->setObjectName(QStringLiteral("passwordField"));
  field->setEchoMode(QLineEdit::Password);
  field->setPlaceholderText(QStringLiteral("密码"));
  field->setMinimumWidth(250);
  column->addWidget(field);
  auto* buttons = new QDialogButtonBox;
  QPushButton* okButton = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
  okButton->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  column->addWidget(buttons);
  layout->addLayout(column);
  field->setFocus();
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return field->text();
}
