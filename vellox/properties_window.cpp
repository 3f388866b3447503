/*
 * Gathers archive-wide facts for a dialog. rows counts files and folders and formats the listing's
 * totals, methods names the distinct compression methods, and digests hashes the archive file
 * itself. show builds a self-deleting, window-modal dialog from rows. It computes the digests only
 * when the button is clicked, on a worker via Background::run.
 */
#include "properties_window.h"

#include <QCryptographicHash>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

#include "background_work.h"
#include "ui_helpers.h"

namespace Properties {

// The early return happens only on meeting a fifth distinct method, so exactly four are joined
// without " 等".
QString methods(const Archive& archive) {
  QStringList seen;
  for (const Entry& e : archive.listing->entries)
    if (!e.method.isEmpty() && !seen.contains(e.method)) {
      if (seen.size() == kMethodsShown) return seen.join(QStringLiteral("、")) + QStringLiteral(" 等");
      seen << e.method;
    }
  return seen.isEmpty() ? QStringLiteral("—") : seen.join(QStringLiteral("、"));
}

// Folders are a set of paths: explicit directory entries with the trailing slash removed, plus
// every ancestor of each entry. A folder that is only implied by paths is therefore counted once.
QList<QPair<QString, QString>> rows(const Archive& archive) {
  qsizetype files = 0;
  QSet<QString> folders;
  for (const Entry& e : archive.listing->entries) {
    if (e.isDir)
      folders.insert(e.path.endsWith(u'/') ? e.path.chopped(1) : e.path);
    else
      ++files;
    for (const QString& folder : ArchiveTree::ancestors(e.path)) folders.insert(folder);
  }
  const QFileInfo file(archive.path);
  // With "auto" the encoding shown is namesRead, the one recorded when names were read. Otherwise
  // it is the chosen charset.
  const QString names = archive.charset == u"auto" ? archive.namesRead : archive.charset;
  return {
      {QStringLiteral("名称"), file.fileName()},
      {QStringLiteral("位置"), file.absolutePath()},
      {QStringLiteral("格式"), archive.listing->format.toUpper()},
      {QStringLiteral("压缩包大小"), UI::fmtSize(quint64(file.size()))},
      {QStringLiteral("原始大小"), UI::fmtSize(archive.listing->totalSize)},
      {QStringLiteral("压缩后"), UI::fmtSize(archive.listing->totalCompressed)},
      {QStringLiteral("压缩率"), UI::pct(archive.listing->totalSize, archive.listing->totalCompressed)},
      {QStringLiteral("压缩方法"), methods(archive)},
      {QStringLiteral("文件"), QString::number(files)},
      {QStringLiteral("文件夹"), QString::number(folders.size())},
      {QStringLiteral("加密"), archive.listing->encrypted ? QStringLiteral("是") : QStringLiteral("否")},
      {QStringLiteral("文件名编码"), names.isEmpty() ? QStringLiteral("—") : names},
  };
}

// Feeds each 64 KiB chunk to both hashes, so the file is read once with bounded memory. A read
// error part-way gives nullopt rather than partial digests.
std::optional<Digests> digests(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QCryptographicHash md5(QCryptographicHash::Md5), sha256(QCryptographicHash::Sha256);
  // Left uninitialised because only the first got bytes of each read are used.
  QByteArray chunk(64 * 1024, Qt::Uninitialized);
  for (;;) {
    const qint64 got = file.read(chunk.data(), chunk.size());
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    const QByteArrayView part(chunk.constData(), got);
    md5.addData(part);
    sha256.addData(part);
  }
  return Digests{QString::fromLatin1(md5.result().toHex()), QString::fromLatin1(sha256.result().toHex())};
}

QDialog* show(const Archive& archive, QWidget* parent) {
  auto* dialog = new QDialog(parent);
  dialog->setObjectName(QStringLiteral("propertiesWindow"));
  dialog->setWindowTitle(QStringLiteral("压缩包属性"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setMinimumWidth(460);
  auto* layout = new QVBoxLayout(dialog);
  auto* form = new QFormLayout;
  for (const auto& [label, value] : rows(archive)) {
    auto* text = new QLabel(value);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(label + QStringLiteral("："), text);
  }
  auto* md5 = new QLabel(QStringLiteral("—"));
  auto* sha = new QLabel(QStringLiteral("—"));
  for (QLabel* l : {md5, sha}) {
    l->setObjectName(l == md5 ? QStringLiteral("md5") : QStringLiteral("sha256"));
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->setWordWrap(true);
  }
  form->addRow(QStringLiteral("MD5："), md5);
  form->addRow(QStringLiteral("SHA-256："), sha);
  layout->addLayout(form);
  // The archive's comment, when it has one: read-only, in a pane of its own since it may run to
  // many lines.
  if (!archive.listing->comment.isEmpty()) {
    layout->addWidget(new QLabel(QStringLiteral("注释：")));
    auto* comment = new QPlainTextEdit(archive.listing->comment);
    comment->setObjectName(QStringLiteral("comment"));
    comment->setReadOnly(true);
    comment->setMaximumHeight(120);
    layout->addWidget(comment);
  }
  auto* buttons = new QDialogButtonBox;
  QPushButton* compute = buttons->addButton(QStringLiteral("计算校验值(&H)"), QDialogButtonBox::ActionRole);
  compute->setObjectName(QStringLiteral("computeDigests"));
  buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  // Disables the button so a second click cannot start another run, and marks both labels as
  // working.
  QObject::connect(compute, &QPushButton::clicked, dialog, [dialog, compute, md5, sha, path = archive.path] {
    compute->setEnabled(false);
    md5->setText(QStringLiteral("正在计算…"));
    sha->setText(QStringLiteral("正在计算…"));
    // The worker runs with the dialog as context. A nullopt result shows that the archive could
    // not be read.
    Background::run(dialog, [path] { return digests(path); }, [md5, sha](std::optional<Digests> d) {
      md5->setText(d ? d->md5 : QStringLiteral("无法读取压缩包"));
      sha->setText(d ? d->sha256 : QStringLiteral("无法读取压缩包"));
    });
  });
  // WindowModal blocks only the parent window, and show returns at once, unlike exec.
  dialog->setWindowModality(Qt::WindowModal);
  dialog->show();
  return dialog;
}

}  // namespace Properties
