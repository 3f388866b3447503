/*
 * Builds and runs the extraction sheet. present assembles the form, picks a starting destination,
 * maps saved preferences onto the controls and wires edits to updateHint. confirm checks and
 * creates the destination, then turns the controls into an Options value for the completion. That
 * completion waits in pending. It is called with the options on OK, or with nullopt when the sheet
 * is dismissed otherwise. The static helpers choose default destinations and count top-level
 * clashes. policies pairs each visible policy label with the value kept in preferences and
 * options.
 */
#include "extract_sheet.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QHBoxLayout>
#include <QSet>
#include <cerrno>
#include <cstring>

#include "preferences.h"
#include "ui_helpers.h"
#include "widgets.h"

// The first pair is the asking choice. present falls back to it when a saved value matches none,
// and confirm sets options.ask only when it is chosen.
const QList<std::pair<QString, QString>>& ExtractSheet::policies() {
  static const QList<std::pair<QString, QString>> list{{QStringLiteral("询问我"), QStringLiteral("ask")},
                                                       {QStringLiteral("覆盖已存在的"), QStringLiteral("overwrite")},
                                                       {QStringLiteral("跳过已存在的"), QStringLiteral("skip")},
                                                       {QStringLiteral("保留两者（重命名）"), QStringLiteral("rename")}};
  return list;
}

namespace {

// Only spaces and tabs are stripped from either end; any other character stays part of the path.
QString trimSpacesAndTabs(QString text) {
  while (!text.isEmpty() && (text.front() == u' ' || text.front() == u'\t')) text.remove(0, 1);
  while (!text.isEmpty() && (text.back() == u' ' || text.back() == u'\t')) text.chop(1);
  return text;
}

}  // namespace

// When every entry shares one top-level name and that name is a folder, the archive's own
// directory is returned. Otherwise the result is a folder named after the archive without its last
// extension. Example: /home/u/pics.tar.gz holding a.jpg and b.jpg gives /home/u/pics.tar, while
// one holding only pics/… gives /home/u. A file named ".zip" truncates to empty and takes the
// fixed fallback name.
QString ExtractSheet::defaultDestination(const Archive& archive) {
  const QString dir = QFileInfo(archive.path).path();
  QStringList firsts;
  for (const Entry& e : archive.listing->entries) {
    const QString f = topLevelName(e.path);
    if (!f.isEmpty() && !firsts.contains(f)) firsts << f;
  }
  // A single top-level file with nothing beneath it falls through to the archive-named folder.
  if (firsts.size() == 1) {
    const QString f = firsts.first();
    for (const Entry& e : archive.listing->entries)
      if ((e.isDir && e.path == f) || e.path.startsWith(f + u'/')) return dir;
  }
  QString name = QFileInfo(archive.path).fileName();
  const qsizetype dot = name.lastIndexOf(u'.');
  if (dot >= 0) name.truncate(dot);
  if (name.isEmpty()) name = QStringLiteral("解压到");
  return dir + u'/' + name;
}

QString ExtractSheet::hereDestination(const Archive& archive) {
  const QList<Entry>& entries = archive.listing->entries;
  // Only one plain file at the top level lands beside the archive directly; anything else follows
  // defaultDestination.
  const bool loneFile = entries.size() == 1 && !entries.first().isDir && !entries.first().path.contains(u'/');
  return loneFile ? QFileInfo(archive.path).path() : defaultDestination(archive);
}

// Counts the distinct top-level names already present in dir. Example: entries a/1, a/2 and b,
// with only a existing, count 1. Clashes deeper down are not counted.
int ExtractSheet::toplevelClashes(const QString& dir, const QList<Entry>& entries) {
  QSet<QString> seen;
  int clashes = 0;
  for (const Entry& e : entries) {
    const QString f = topLevelName(e.path);
    if (f.isEmpty() || seen.contains(f)) continue;
    seen.insert(f);
    if (QFileInfo::exists(dir + u'/' + f)) ++clashes;
  }
  return clashes;
}

ExtractSheet::ExtractSheet(const Archive& a, const QList<Entry>& selected)
    : FormSheet(QStringLiteral("解压内容"),
                QStringLiteral("%1 · %2 项 · %3")
                    .arg(QFileInfo(a.path).fileName())
                    .arg(a.listing->entries.size())
                    .arg(a.listing->format.toUpper()),
                470, QStringLiteral("解压")),
      archive(a),
      selectedEntries(selected) {}

ExtractSheet* ExtractSheet::present(const Archive& archive, QWidget* window, const QList<Entry>& selected,
                                    Completion completion) {
  auto* sheet = new ExtractSheet(archive, selected);
  sheet->pending = std::move(completion);
  const Preferences preferences = Preferences::load();
  QString dest = defaultDestination(archive);
  // A chosen default folder takes the place of the archive's own; the folder named after the
  // archive stays.
  if (!preferences.extractFolder.isEmpty())
    dest = QDir::cleanPath(preferences.extractFolder + dest.mid(QFileInfo(archive.path).path().size()));
  sheet->destField = Controls::pathField(dest, true);
  sheet->destField->setObjectName(QStringLiteral("destField"));
  sheet->scopeControl = new SegmentedControl({QStringLiteral("全部 %1 项").arg(archive.listing->entries.size()),
                                              QStringLiteral("已选 %1 项").arg(selected.size())});
  sheet->scopeControl->segment(0)->setFixedWidth(112);
  sheet->scopeControl->segment(1)->setFixedWidth(100);
  sheet->scopeControl->segment(1)->setEnabled(!selected.isEmpty());
  // The selection scope is preselected whenever anything is selected, and disabled when nothing
  // is.
  sheet->scopeControl->setSelectedSegment(selected.isEmpty() ? 0 : 1);
  QStringList labels;
  for (const auto& p : policies()) labels << p.first;
  QString policy = policies().first().first;
  for (const auto& p : policies())
    if (p.second == preferences.policy) policy = p.first;
  sheet->policyPopup = Controls::popup(labels, policy);
  sheet->charsetPopup = Controls::charsetPopup(archive.charset);
  sheet->passwordField = new QLineEdit(archive.password.value_or(QString()));
  sheet->passwordField->setObjectName(QStringLiteral("passwordField"));
  sheet->passwordField->setEchoMode(QLineEdit::Password);
  sheet->passwordField->setPlaceholderText(archive.listing->encrypted ? QStringLiteral("该压缩包已加密")
                                                             : QStringLiteral("无（留空即可）"));
  sheet->openAfterCheck = Controls::check(QStringLiteral("解压后在文件管理器中打开"), preferences.openAfterExtract);
  sheet->hintLabel = Controls::hint(QStringLiteral("…"));

  // Return in any field confirms through the default button; confirm validates first.
  sheet->onOK = [sheet] { sheet->confirm(); };
  QPushButton* browse = Controls::smallButton(QStringLiteral("浏览…"));
  connect(browse, &QPushButton::clicked, sheet, &ExtractSheet::browseDir);
  sheet->row(QStringLiteral("目标文件夹"), {sheet->destField, browse});
  sheet->fullRow(sheet->hintLabel);
  auto* scopeHolder = new QWidget;
  auto* scopeLayout = new QHBoxLayout(scopeHolder);
  scopeLayout->setContentsMargins(0, 0, 0, 0);
  scopeLayout->addWidget(sheet->scopeControl);
  scopeLayout->addStretch(1);
  sheet->row(QStringLiteral("范围"), {scopeHolder});
  sheet->row(QStringLiteral("重名时"), {sheet->policyPopup});
  sheet->row(QStringLiteral("文件名编码"), {sheet->charsetPopup});
  sheet->row(QStringLiteral("密码"), {sheet->passwordField});
  sheet->fullRow(sheet->openAfterCheck);

  sheet->updateHint();
  connect(sheet->destField, &QLineEdit::textEdited, sheet, &ExtractSheet::updateHint);
  connect(sheet->destField, &QLineEdit::editingFinished, sheet, &ExtractSheet::updateHint);
  connect(sheet->scopeControl, &SegmentedControl::activated, sheet, &ExtractSheet::updateHint);
  connect(sheet->policyPopup, &QComboBox::currentIndexChanged, sheet, &ExtractSheet::updateHint);
  // A dismissal other than OK reports nullopt. On the OK path confirm has already cleared pending,
  // so nothing is reported twice.
  sheet->onDismiss = [sheet](bool ok) {
    if (!ok && sheet->pending) sheet->pending(std::nullopt);
  };
  sheet->begin(window);
  return sheet;
}

void ExtractSheet::updateHint() {
  const QString dest = destField->text();
  if (dest.isEmpty()) {
    hintLabel->setFullText(QStringLiteral("请填写目标文件夹"));
    return;
  }
  // Clashes are counted only when the destination exists. The text here is untrimmed, unlike the
  // path confirm uses.
  const QList<Entry>& entries = scopeControl->selectedSegment() == 1 ? selectedEntries : archive.listing->entries;
  const int clashes = QFileInfo::exists(dest) ? toplevelClashes(dest, entries) : 0;
  if (clashes > 0)
    hintLabel->setFullText(QStringLiteral("写入 %1 · %2 项同名 → %3").arg(dest).arg(clashes).arg(policyPopup->currentText()));
  else
    hintLabel->setFullText(QStringLiteral("写入 ") + dest);
}

void ExtractSheet::browseDir() {
  // The dialog is window-modal and deletes itself on close. A chosen folder replaces the field and
  // refreshes the hint by hand, since setText emits no textEdited.
  auto* panel = UI::fileDialog(win, QStringLiteral("选择解压目标文件夹"), destField->text());
  panel->setFileMode(QFileDialog::Directory);
  panel->setOption(QFileDialog::ShowDirsOnly);
  panel->setLabelText(QFileDialog::Accept, QStringLiteral("解压到此处"));
  panel->setLabelText(QFileDialog::Reject, QStringLiteral("取消"));
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setWindowModality(Qt::WindowModal);
  connect(panel, &QFileDialog::fileSelected, this, [this](const QString& dir) {
    if (dir.isEmpty()) return;
    destField->setText(dir);
    updateHint();
  });
  panel->open();
}

void ExtractSheet::confirm() {
  const QString dest = trimSpacesAndTabs(destField->text());
  if (dest.isEmpty()) {
    Controls::showProblem(win, QStringLiteral("请选择目标文件夹。"));
    return;
  }
  const QFileInfo info(dest);
  if (info.exists() && !info.isDir()) {
    Controls::showProblem(win, QStringLiteral("目标路径已存在且不是文件夹。"));
    return;
  }
  if (!info.exists()) {
    // errno is cleared so that a stale value is not reported. When mkpath fails without setting
    // it, a generic reason is shown.
    errno = 0;
    if (!QDir().mkpath(dest)) {
      const QString reason = errno ? QString::fromLocal8Bit(std::strerror(errno)) : QStringLiteral("无法写入");
      Controls::showProblem(win, QStringLiteral("无法创建文件夹：") + reason);
      return;
    }
  }
  Options options;
  options.dest = dest;
  options.scope = scopeControl->selectedSegment() == 1 ? Scope::selected : Scope::all;
  const QString title = policyPopup->currentText();
  options.policy = QStringLiteral("ask");
  // The policy is found by its visible label and stays "ask" if no label matches.
  for (const auto& p : policies())
    if (p.first == title) options.policy = p.second;
  options.ask = title == policies().first().first;
  options.charset = Controls::charsetValue(charsetPopup);
  // An empty field leaves the password unset rather than an empty string.
  if (!passwordField->text().isEmpty()) options.password = passwordField->text();
  options.openAfter = openAfterCheck->isChecked();
  // The completion is copied out so it can still run after pending is cleared and the sheet has
  // finished.
  Completion done = pending;
  pending = nullptr;  // the OK path must not also report a cancel
  finish(true);
  if (done) done(options);
}
