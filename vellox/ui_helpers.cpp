/*
 * Shared helpers of the application layer: size, time and ratio formatting; message boxes and
 * desktop opening, each checking a stored callback (a sink) first on every call; icons mapped from
 * macOS symbol names onto freedesktop theme names, falling back to style pixmaps; startup setup of
 * Chinese locale, translations, icon theme and font; and the recent-archives list kept in
 * QSettings. Sinks, caches and lists live in function-local statics for the whole process.
 */
#include "ui_helpers.h"

#include <QDialog>
#include <QLibraryInfo>
#include <QTranslator>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QLocale>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDateTime>
#include <QDesktopServices>
#include <QUrl>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHash>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QTimeZone>

#include "archive_model.h"

// The resources live in a static library, so nothing registers them unless asked.
static void registerResources() { Q_INIT_RESOURCE(resources); }

namespace UI {

QIcon appIcon() {
  // The static's initializer calls registerResources once, on the first call, before the built-in
  // icon is read from its resource path.
  static const bool registered = (registerResources(), true);
  Q_UNUSED(registered);
  return QIcon::fromTheme(QStringLiteral("vellox"), QIcon(QStringLiteral(":/vellox.svg")));
}


// Divides by 1024 until the value drops below 1024 or the unit reaches PB. For example, 1,572,864
// bytes becomes 1536 and then 1.5, which gives "1.5 MB". Anything beyond PB keeps growing as PB.
QString fmtSize(quint64 n) {
  if (n == 0) return QStringLiteral("0 B");
  if (n < 1024) return QStringLiteral("%1 B").arg(n);
  static const char* const units[] = {"KB", "MB", "GB", "TB", "PB"};
  double x = static_cast<double>(n) / 1024.0;
  int unit = 0;
  while (x >= 1024.0 && unit < 4) {
    x /= 1024.0;
    ++unit;
  }
  // The decimal form is chosen from the exact value, before rounding.
  return QString::asprintf(x < 100.0 ? "%.1f %s" : "%.0f %s", x, units[unit]);
}

QString fmtTime(qint64 t) {
  // Zero stands for "no time recorded" and shows as a dash; any other value is shown in the system
  // time zone.
  if (t == 0) return QStringLiteral("—");
  return QDateTime::fromSecsSinceEpoch(t, QTimeZone::systemTimeZone()).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString pct(quint64 total, quint64 part) {
  if (total == 0 || part == 0) return QStringLiteral("—");
  // Data that grew when packed shows as more than 100%.
  const double p = static_cast<double>(part) / static_cast<double>(total) * 100.0;
  // For example, total 200 and part 50 give "25%".
  return QString::asprintf("%.0f%%", p);
}

namespace {
AlertSink& sink() {
  // Empty until setAlertSink is called; messageBox tests it on every call.
  static AlertSink s;
  return s;
}
}  // namespace

void setAlertSink(AlertSink s) { sink() = std::move(s); }

namespace {
std::function<bool(const QUrl&)>& openSink() {
  static std::function<bool(const QUrl&)> s;
  return s;
}
}  // namespace

void setOpenSink(std::function<bool(const QUrl&)> s) { openSink() = std::move(s); }

bool reveal(const QString& path) {
  const QUrl url = QUrl::fromLocalFile(path);
  // The order is: the open sink when one is set, then the file manager over D-Bus, then opening
  // the containing folder.
  if (openSink()) return openSink()(url);
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  // ShowItems takes a list of URIs and a startup id; the id is left empty.
  call << QStringList{url.toString()} << QString();
  // Waits up to 3000 ms. An error reply or a timeout is not a ReplyMessage, so either one falls
  // through to opening the parent folder.
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
  if (reply.type() == QDBusMessage::ReplyMessage) return true;
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).path()));
}

void showOrSay(const QString& path, bool select, QWidget* window) {
  // select picks reveal, which highlights the file; otherwise the path itself is opened through
  // openUrl.
  if (select ? reveal(path) : openUrl(QUrl::fromLocalFile(path))) return;
  alert(QStringLiteral("无法打开文件管理器"), QStringLiteral("系统中没有能打开文件夹的应用。位置：") + path, window);
}

namespace {
constexpr QDir::Filters kEverything = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;

// root and the folders below it that hold nothing, deepest first.
void removeEmptyFolders(const QString& root) {
  const QFileInfo info(root);
  // A symbolic link to a folder is not entered, so nothing outside root is removed through it.
  if (!info.isDir() || info.isSymLink()) return;
  // Children are handled first, so a parent whose only contents were empty folders is itself empty
  // by the time its own rmdir runs.
  for (const QFileInfo& child : QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
    removeEmptyFolders(child.filePath());
  QDir().rmdir(root);  // only succeeds when nothing is left in it
}
}  // namespace

NewFolders::NewFolders(const QString& dest) : dest(dest), existed(QFileInfo::exists(dest)) {
  // Only the top-level names are recorded. When dest was missing, the run created dest itself.
  if (existed) before = QDir(dest).entryList(kEverything);
}

void NewFolders::takeBackEmpty() const {
  // When dest was missing, dest itself goes too if it ended up empty.
  if (!existed) {
    removeEmptyFolders(dest);
    return;
  }
  for (const QString& name : QDir(dest).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
    if (!before.contains(name)) removeEmptyFolders(QDir(dest).filePath(name));
}

// The dialog lives on the stack and runs with exec. An accepted dialog returns the field's text,
// which may be empty; a cancelled one returns nullopt.
std::optional<QString> askPassword(QWidget* window, const QString& archivePath, bool wrong) {
  QDialog dialog(window);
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
  // With several archives in one run (or one opened while another waits) the name says which.
  auto* which = new QLabel(QFileInfo(archivePath).fileName());
  // The object names let findChild locate the name label and the field.
  which->setObjectName(QStringLiteral("passwordArchive"));
  which->setToolTip(archivePath);
  which->setFont(vxSmall());
  column->addWidget(which);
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
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  column->addWidget(buttons);
  layout->addLayout(column);
  field->setFocus();
  // Over a main window or with no window, Qt's own placement applies. Otherwise the dialog goes 12
  // px below the window's frame; when that passes the screen's bottom, it goes 12 px above the
  // frame, but no higher than the screen's top. For example, with frame bottom 700, dialog height
  // 200 and screen bottom 799, y = 712 overflows, so the dialog moves above.
  if (window && window->isVisible() && !qobject_cast<QMainWindow*>(window)) {
    dialog.adjustSize();
    const QRect beside = window->frameGeometry();
    const QRect screen = window->screen() ? window->screen()->availableGeometry() : QRect();
    const QSize size = dialog.frameSize().expandedTo(dialog.sizeHint());
    int y = beside.bottom() + 12;
    if (screen.isValid() && y + size.height() > screen.bottom()) y = std::max(screen.top(), beside.top() - 12 - size.height());
    dialog.move(beside.center().x() - size.width() / 2, y);
  }
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return field->text();
}

bool openUrl(const QUrl& url) {
  // The same sink as reveal, so tests see both kinds of opening in one place.
  if (openSink()) return openSink()(url);
  return QDesktopServices::openUrl(url);
}

namespace {
void messageBox(QMessageBox::Icon icon, const QString& title, const QString& message, QWidget* window) {
  // With a sink set, nothing is shown; the sink gets only the title and message, not the icon.
  if (sink()) {
    sink()(title, message);
    return;
  }
  auto* box = new QMessageBox(window);
  box->setIcon(icon);
  box->setText(title);
  box->setInformativeText(message);
  box->addButton(QStringLiteral("好"), QMessageBox::AcceptRole);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // window-modal open returns at once and the box deletes itself when closed; without a window,
  // exec blocks until the box is dismissed.
  if (window) {
    box->setWindowModality(Qt::WindowModal);
    box->open();
  } else {
    box->exec();
  }
}
}  // namespace

void alert(const QString& title, const QString& message, QWidget* window) {
  messageBox(QMessageBox::Warning, title, message, window);
}

void inform(const QString& title, const QString& message, QWidget* window) {
  messageBox(QMessageBox::Information, title, message, window);
}

namespace {

// Theme names are tried in order; fallback is the style's pixmap for when the theme has none of
// them.
struct ThemeName {
  QStringList names;
  QStyle::StandardPixmap fallback;
};

// macOS symbol names as the code uses them, mapped onto freedesktop icon names.
ThemeName themeNameFor(const QString& symbol) {
  static const QHash<QString, ThemeName> map{
      {"folder", {{"document-open", "folder-open"}, QStyle::SP_DialogOpenButton}},
      {"folder.fill", {{"folder"}, QStyle::SP_DirIcon}},
      {"square.and.arrow.down", {{"document-save", "go-bottom"}, QStyle::SP_DialogSaveButton}},
      {"archivebox", {{"package-x-generic", "application-x-archive"}, QStyle::SP_DriveHDIcon}},
      {"checkmark.shield", {{"security-high", "emblem-ok", "object-select"}, QStyle::SP_DialogApplyButton}},
      {"chevron.up", {{"go-up"}, QStyle::SP_ArrowUp}},
      {"chevron.left", {{"go-previous"}, QStyle::SP_ArrowBack}},
      {"chevron.right", {{"go-next"}, QStyle::SP_ArrowForward}},
      {"sidebar.left", {{"sidebar-show", "view-dual"}, QStyle::SP_FileDialogListView}},
      {"lock.fill", {{"changes-prevent", "system-lock-screen", "emblem-readonly"}, QStyle::SP_MessageBoxWarning}},
      {"plus", {{"list-add", "document-new"}, QStyle::SP_FileDialogNewFolder}},
      {"magnifyingglass", {{"edit-find", "system-search"}, QStyle::SP_FileDialogContentsView}},
      {"list.bullet", {{"view-list"}, QStyle::SP_FileDialogDetailedView}},
      {"square.grid.2x2", {{"view-grid", "view-app-grid"}, QStyle::SP_FileDialogListView}},
  };
  // An unknown symbol gets no theme names and the style's generic file icon.
  return map.value(symbol, ThemeName{{}, QStyle::SP_FileIcon});
}

// Returns the first name the current theme provides, and a null icon when none exists.
QIcon themed(const QStringList& names) {
  for (const QString& name : names) {
    QIcon icon = QIcon::fromTheme(name);
    if (!icon.isNull()) return icon;
  }
  return {};
}

}  // namespace

QIcon symbol(const QString& name, int /*size*/) {
  const ThemeName t = themeNameFor(name);
  QIcon icon = themed(t.names);
  if (!icon.isNull()) return icon;
  // Without a QApplication there is no style, so a 1×1 pixmap keeps the result non-null. The size
  // argument is not used.
  if (qApp) return qApp->style()->standardIcon(t.fallback);
  return QIcon(QPixmap(1, 1));
}

QIcon icon(const Entry& entry, int px) {
  if (entry.isFolderLike()) return symbol(QStringLiteral("folder.fill"), int(px * 0.8));
  // The extension comes from the last path segment and is lowercased; for example "docs/a.TAR.GZ"
  // gives "gz". A name without a dot gives an empty key, which is cached too.
  const QString last = entry.path.section(u'/', -1);
  const qsizetype dot = last.lastIndexOf(u'.');
  const QString ext = dot < 0 ? QString() : last.mid(dot + 1).toLower();
  // Lists of large archives ask thousands of times for a handful of extensions.
  static QHash<QString, QIcon> cache;
  auto found = cache.constFind(ext);
  if (found != cache.constEnd()) return *found;
  QIcon result;
  if (!ext.isEmpty()) {
    static QMimeDatabase db;
    // The made-up "x." name with MatchExtension resolves the type from the extension alone,
    // without reading any file. The default type is skipped, so the generic icons are used
    // instead.
    const QMimeType type = db.mimeTypeForFile(QStringLiteral("x.") + ext, QMimeDatabase::MatchExtension);
    if (type.isValid() && !type.isDefault()) result = themed({type.iconName(), type.genericIconName()});
  }
  if (result.isNull()) result = themed({QStringLiteral("application-x-generic"), QStringLiteral("text-x-generic")});
  if (result.isNull() && qApp) result = qApp->style()->standardIcon(QStyle::SP_FileIcon);
  // The cache is never cleared, so an icon found once stays for the process.
  cache.insert(ext, result);
  return result;
}

QStringList fromExtensions(const QStringList& extensions) {
  QStringList patterns;
  for (const QString& ext : extensions) patterns << QStringLiteral("*.") + ext;
  // All extensions go into one filter; for example {"zip", "7z"} gives "压缩包 (*.zip *.7z)".
  return {QStringLiteral("压缩包 (%1)").arg(patterns.join(u' '))};
}

namespace {
// Qt's translations lack the file dialog's word for a folder; file types are the MIME database's
// comments, which follow the default locale.
class ChineseFileTypes : public QFileIconProvider {
 public:
  QString type(const QFileInfo& info) const override {
    // Roots keep the provider's default type name.
    if (info.isDir() && !info.isRoot()) return QStringLiteral("文件夹");
    return QFileIconProvider::type(info);
  }
};
}  // namespace

QFileDialog* fileDialog(QWidget* parent, const QString& title, const QString& dir) {
  // A single static provider serves every dialog. QFileDialog does not own its icon provider, so
  // this one must outlive them all.
  static ChineseFileTypes types;
  auto* panel = new QFileDialog(parent, title, dir);
  panel->setIconProvider(&types);
  return panel;
}

bool installChineseTranslations() {
  // Qt's own texts (file dialogs, text-field menus, key names) in Simplified Chinese, whatever the
  // session's locale: every text of the application is Chinese.
  QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China));
  // Parented to the application object, so it lives as long as the application; it is deleted here
  // when neither catalog loads.
  auto* translator = new QTranslator(QCoreApplication::instance());
  const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (!translator->load(QStringLiteral("qtbase_zh_CN"), dir) && !translator->load(QStringLiteral("qt_zh_CN"), dir)) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  return true;
}

void ensureIconTheme() {
  const QString current = QIcon::themeName();
  // The current theme stays when it is named, is not the bare hicolor fallback and actually
  // provides a folder icon.
  if (!current.isEmpty() && current != u"hicolor" && !QIcon::fromTheme(QStringLiteral("folder")).isNull()) return;
  // The first theme whose index.theme exists under /usr/share/icons wins; when none does, the
  // theme is left unchanged.
  for (const char* name : {"Adwaita", "breeze", "Papirus", "elementary", "Humanity", "gnome"}) {
    if (QFileInfo::exists(QStringLiteral("/usr/share/icons/%1/index.theme").arg(QLatin1String(name)))) {
      QIcon::setThemeName(QLatin1String(name));
      return;
    }
  }
}

void ensureChineseFont() {
  QFont font = QApplication::font();
  // QFontInfo resolves the family actually used. When that family already covers Simplified
  // Chinese, nothing changes.
  if (QFontDatabase::writingSystems(QFontInfo(font).family()).contains(QFontDatabase::SimplifiedChinese)) return;
  const QStringList families = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
  // Only families that are both installed for Chinese and in this list are used, tried in order;
  // when none matches, the font is left as it is.
  for (const char* name : {"Noto Sans CJK SC", "Source Han Sans SC", "WenQuanYi Micro Hei", "Droid Sans Fallback"}) {
    if (families.contains(QLatin1String(name))) {
      font.setFamilies({QLatin1String(name)});
      QApplication::setFont(font);
      return;
    }
  }
}

}  // namespace UI

const QStringList& archiveExtensions() {
  // Lowercase and without dots, as fromExtensions expects.
  static const QStringList list{"zip", "7z", "rar", "tar", "gz", "tgz", "bz2", "xz", "zst"};
  return list;
}

const QStringList& openableExtensions() {
  static const QStringList list =
      archiveExtensions() + QStringList{"tbz2", "tbz", "txz", "tzst", "cbz", "cbr", "jar", "001", "r00", "exe",
                                        "sfx", "lzma", "tlz", "Z", "taz", "lz", "lz4", "iso", "cab", "lzh", "lha",
                                        "cpio", "ar", "deb", "rpm", "xar"};
  return list;
}

const QFont& vxSmall() {
  static const QFont font = [] {
    QFont f = QApplication::font();
    // A font set in pixels reports a point size of -1, hence the fixed 8.5 pt. The font is
    // computed once, from the application font at the first call.
    f.setPointSizeF(f.pointSizeF() > 0 ? f.pointSizeF() * 0.85 : 8.5);
    return f;
  }();
  return font;
}

namespace Recents {

namespace {
const QString kKey = QStringLiteral("recentArchives");
}

QStringList all() {
  QSettings settings;
  const QVariant value = settings.value(kKey);
  // A missing key gives an empty list.
  if (!value.isValid()) return {};
  // The INI backend hands a one-element list back as a plain string.
  if (value.typeId() == QMetaType::QString) return {value.toString()};
  const QVariantList items = value.toList();
  QStringList out;
  for (const QVariant& item : items) {
    // One item that is not a string discards the whole list.
    if (item.typeId() != QMetaType::QString) return {};
    out << item.toString();
  }
  return out;
}

void add(const QString& path) {
  // The path moves to the front without duplicates, and the list is capped at 12; for example [a,
  // b, c] plus b gives [b, a, c].
  QStringList list = all();
  list.removeAll(path);
  list.prepend(path);
  while (list.size() > 12) list.removeLast();
  QSettings settings;
  settings.setValue(kKey, list);
}

void remove(const QString& path) {
  QStringList list = all();
  // Settings are written only when something was actually removed.
  if (list.removeAll(path) == 0) return;
  QSettings settings;
  settings.setValue(kKey, list);
}

void clear() {
  QSettings settings;
  settings.remove(kKey);
}

}  // namespace Recents
