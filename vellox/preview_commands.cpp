// Preview, opening in the default application, opening a row, and the information panel.
#include <QFileInfo>
#include <QInputDialog>
#include <QMimeDatabase>
#include <QProcess>
#include <QMainWindow>
#include <QUrl>

#include "background_work.h"
#include "main_controller.h"
#include "open_with.h"
#include "quick_preview.h"
#include "ui_helpers.h"
#include "vx_bridge.h"

namespace {
// Keeps the entries that are not folder-like, in their original order. The callers cap the result
// afterwards, so folders in a selection never take up places under the cap.
QList<Entry> filesOnly(const QList<Entry>& entries) {
  QList<Entry> out;
  for (const Entry& e : entries)
    if (!e.isFolderLike()) out << e;
  return out;
}
}  // namespace

// Sends at most kMaxItems selected files through viewEntries into a "vellox-preview-" folder, then
// hands the folder and the written files to previewer.
void MainController::quickPreview() {
  // Space toggles: a second press closes the window it opened.
  if (previewer->isShown()) {
    previewer->hide();
    return;
  }
  const QList<Entry> files = filesOnly(selectedEntries()).mid(0, QuickPreview::kMaxItems);
  // The same status line appears whether the selection has no files or the window is busy.
  if (files.isEmpty() || isBusy()) {
    setStatus(QStringLiteral("先选择一个文件"));
    return;
  }
  // The status line from before the preview is captured here so the ended handler can put it back.
  const QString before = statusText();
  viewEntries(QStringLiteral("正在准备预览…"), QStringLiteral("vellox-preview-"), files, session->archive,
              [this, before](const Extracted& result) {
                // An empty result means extraction stopped on a password or wrote nothing.
                // extractForViewing has already removed the folder in that case.
                if (result.files.isEmpty()) {
                  setStatus(QStringLiteral("该条目无法解出，可能需要密码"));
                  return;
                }
                previewer->setItems(result.folder, result.files);
                previewer->show();
                const QString line = QStringLiteral("快速预览 · %1 项（空格关闭）").arg(result.files.size());
                setStatus(line);
                // Closing the preview takes its line away, unless something else has spoken since.
                connect(previewer, &QuickPreview::ended, this, [this, line, before] {
                  if (statusText() == line) setStatus(before);
                }, Qt::SingleShotConnection);
              });
}

// Extracts up to kMaxOpen selected files into a "vellox-open-" folder and gives each copy to
// UI::openUrl.
void MainController::openWithDefaultApp() {
  const QList<Entry> files = filesOnly(selectedEntries()).mid(0, kMaxOpen);
  if (files.isEmpty() || isBusy()) return;
  viewEntries(QStringLiteral("正在解出文件…"), QStringLiteral("vellox-open-"), files, session->archive,
              [this](const Extracted& result) {
                if (result.files.isEmpty()) {
                  setStatus(QStringLiteral("无法打开该条目"));
                  return;
                }
                int launched = 0;
                // Counts the copies that UI::openUrl reports as opened. With three files and only
                // one opened, the success line is still shown.
                for (const QUrl& url : result.files) launched += UI::openUrl(url) ? 1 : 0;
                if (launched == 0) {
                  setStatus(QStringLiteral("没有可以打开该文件的应用"));
                  UI::alert(QStringLiteral("无法打开"), QStringLiteral("系统中没有能打开该类文件的默认应用。"), win);
                } else {
                  setStatus(QStringLiteral("已在默认应用打开"));
                }
              });
}

// Uses only the first selected file: it extracts it, lists the applications declared for its MIME
// type, asks which one to use and starts that one detached.
void MainController::openWith() {
  const QList<Entry> files = filesOnly(selectedEntries()).mid(0, 1);
  if (files.isEmpty() || isBusy()) return;
  viewEntries(QStringLiteral("正在解出文件…"), QStringLiteral("vellox-open-"), files, session->archive,
              [this](const Extracted& result) {
                if (result.files.isEmpty()) {
                  setStatus(QStringLiteral("无法打开该条目"));
                  return;
                }
                const QString file = result.files.first().toLocalFile();
                // The MIME type is judged by QMimeDatabase from the extracted copy on disk, not
                // from the entry in the archive.
                const QString type = QMimeDatabase().mimeTypeForFile(file).name();
                const QList<OpenWith::Application> apps = OpenWith::applicationsFor(type);
                if (apps.isEmpty()) {
                  setStatus(QStringLiteral("没有可以打开该文件的应用"));
                  UI::alert(QStringLiteral("无法打开"), QStringLiteral("系统中没有声明能打开该类文件的应用。"), win);
                  return;
                }
                QStringList names;
                for (const OpenWith::Application& app : apps) names << app.name;
                std::optional<int> chosen;
                // When applicationPrompt is set it replaces the dialog and returns an index
                // directly.
                if (applicationPrompt) {
                  chosen = applicationPrompt(names);
                } else {
                  bool ok = false;
                  const QString name = QInputDialog::getItem(win, QStringLiteral("打开方式"),
                                                             QStringLiteral("用哪个应用打开“%1”？")
                                                                 .arg(QFileInfo(file).fileName()),
                                                             names, 0, false, &ok);
                  // getItem returns a name, which indexOf maps back to a position; if names
                  // repeat, the first match wins.
                  if (ok) chosen = int(names.indexOf(name));
                }
                // Covers a cancelled dialog (nullopt), a name not found (-1), and an index from
                // applicationPrompt that is out of range.
                if (!chosen || *chosen < 0 || *chosen >= apps.size()) {
                  setStatus(QStringLiteral("已取消"));
                  return;
                }
                const QStringList argv = OpenWith::command(apps[*chosen], file);
                // The first element of argv is the program and the rest are its arguments. An
                // empty command counts as a failure to start.
                if (argv.isEmpty() || !QProcess::startDetached(argv.first(), argv.mid(1))) {
                  UI::alert(QStringLiteral("无法打开"), QStringLiteral("无法启动 ") + apps[*chosen].name, win);
                  return;
                }
                setStatus(QStringLiteral("已在 %1 中打开").arg(apps[*chosen].name));
              });
}

// Wraps extractForViewing in an Operation. The worker fills a shared Extracted, and finished hands
// that to done whatever the outcome. A password failure comes back as ok false with its code.
void MainController::viewEntries(const QString& title, const QString& prefix, const QList<Entry>& files,
                                 const Archive& target, std::function<void(const Extracted&)> done) {
  // passwordTyped may run after the controller is gone; the QPointer is null then and the password
  // is dropped.
  QPointer<MainController> weak(this);
  // Shared so that the worker lambda and the finished callback reach the same result object.
  auto result = std::make_shared<Extracted>();
  Operation op;
  op.title = title;
  op.archivePath = target.path;
  op.password = target.password;
  op.cancellable = false;  // single entries are written whole
  // Copies the path and charset instead of holding the Archive, so the worker never reads session
  // state.
  op.work = [prefix, files, path = target.path, charset = target.charset, result](const std::optional<QString>& password) {
    *result = extractForViewing(prefix, files, path, password, charset);
    if (result->passwordCode.isEmpty()) return QJsonObject{{"ok", true}};
    return QJsonObject{{"ok", false}, {"code", result->passwordCode}};
  };
  op.passwordTyped = [weak, path = target.path](const QString& typed) {
    // The typed password is stored only while the session still shows the same archive. A password
    // typed for one archive is then never saved onto another opened in the meantime.
    if (weak && weak->session->archive.path == path) weak->session->archive.password = typed;
  };
  // Ignores the answer and the outcome. If runOperation refuses because another task is running,
  // done gets a default Extracted with no files.
  op.finished = [result, done](const QJsonObject&, Outcome) { done(*result); };
  runOperation(std::move(op));
}

// Acts on the first selected entry. A folder is navigated into, a name with an archive extension
// is opened as a nested archive, and anything else goes to openWithDefaultApp, which uses the
// whole selection.
void MainController::openSelected() {
  const QList<Entry> selected = selectedEntries();
  if (selected.isEmpty()) return;
  const Entry& first = selected.first();
  const QString name = first.displayName();
  // section(-1) takes the text after the last dot, so "data.tar.GZ" is checked as "gz". The
  // contains check keeps a name with no dot from being read whole as an extension.
  if (first.isFolderLike())
    navigate(first.path, true);
  else if (name.contains(u'.') && archiveExtensions().contains(name.section(u'.', -1).toLower()))
    openNested(first);
  else
    openWithDefaultApp();
}

// Builds one "label：value" line per field, joined by newlines. "—" stands for empty attributes, an
// empty method, or a negative CRC.
QString MainController::infoText(const Entry& e) {
  // The CRC is shown as eight zero-padded upper-case hex digits: 0x1A2B becomes "00001A2B".
  return QStringList{
      QStringLiteral("名称：") + e.displayName(),
      QStringLiteral("类型：") + (e.isFolderLike() ? QStringLiteral("目录") : QStringLiteral("文件")),
      QStringLiteral("压缩包路径：") + e.path,
      QStringLiteral("原始大小：") + UI::fmtSize(e.size),
      QStringLiteral("压缩后：") + UI::fmtSize(e.compressed),
      QStringLiteral("压缩率：") + UI::pct(e.size, e.compressed),
      QStringLiteral("修改时间：") + UI::fmtTime(e.modified),
      QStringLiteral("属性：") + (e.attrs.isEmpty() ? QStringLiteral("—") : e.attrs),
      QStringLiteral("加密：") + (e.encrypted ? QStringLiteral("是") : QStringLiteral("否")),
      QStringLiteral("CRC32：") + (e.crc < 0 ? QStringLiteral("—") : QStringLiteral("%1").arg(e.crc, 8, 16, QChar(u'0')).toUpper()),
      QStringLiteral("压缩方法：") + (e.method.isEmpty() ? QStringLiteral("—") : e.method),
  }.join(u'\n');
}

// Only the first selected entry is described.
void MainController::showInfo() {
  const QList<Entry> selected = selectedEntries();
  if (selected.isEmpty()) return;
  UI::inform(QStringLiteral("简介"), infoText(selected.first()), win);
}
