// Shared formatting, alerts and icons of the application layer, the archive extensions that open
// panels accept, the small font of dense rows, and the recent-archives list.
#pragma once

#include <QFont>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

struct Entry;
class QWidget;
class QUrl;

class QFileDialog;

namespace UI {

QString fmtSize(quint64 n);
QString fmtTime(qint64 t);
QString pct(quint64 total, quint64 part);
// With a window, a window-modal box that returns at once; without one, an application-modal box.
void alert(const QString& title, const QString& message, QWidget* window);
// The same box with an information icon, for what is no problem (an entry's details).
void inform(const QString& title, const QString& message, QWidget* window);
// Tests route alerts here instead of onto the screen.
using AlertSink = std::function<void(const QString& title, const QString& message)>;
void setAlertSink(AlertSink sink);

// The password question: modal, "密码不正确" when wrong; nothing when cancelled.
// The password prompt for the archive at archivePath (its name is shown, the path in its tooltip).
// Over a main window it is centred; a smaller window (a progress window) stays in sight beside it.
std::optional<QString> askPassword(QWidget* window, const QString& archivePath, bool wrong);

// Opens a file or folder in the desktop's default application; tests route this to a sink.
bool openUrl(const QUrl& url);
void setOpenSink(std::function<bool(const QUrl&)> sink);
// Shows a file selected in the file manager (FileManager1 over D-Bus), else opens its folder.
// With an open sink set, the file's URL goes there instead. False when nothing could show it.
bool reveal(const QString& path);
// reveal (select) or open the folder; when no application could, an alert says so and where it is.
void showOrSay(const QString& path, bool select, QWidget* window);
// What an extraction's destination held before the run, so that a run that fails or is cancelled
// can take back the folders it made and left empty; files, and folders that were there, stay.
class NewFolders {
 public:
  explicit NewFolders(const QString& dest);
  void takeBackEmpty() const;

 private:
  QString dest;
  bool existed = false;
  QStringList before;  // names directly in dest
};

// The application's icon: the installed theme's, else the one built in (drawn by Qt's SVG plugin).
QIcon appIcon();
// A system symbol by its macOS name, drawn from the freedesktop icon theme; never a null icon.
QIcon symbol(const QString& name, int size = 14);
QIcon icon(const Entry& entry, int px = 16);
// Open-panel name filters for a list of extensions.
QStringList fromExtensions(const QStringList& extensions);
// Loads Qt's Simplified Chinese translations (Debian's qt6-translations-l10n) and makes Chinese the
// default locale of Qt's own texts (file type names among them); false when the translations are absent.
bool installChineseTranslations();
// A file dialog whose type column names folders and file types in Chinese.
QFileDialog* fileDialog(QWidget* parent, const QString& title, const QString& dir = QString());
// Picks a themed icon set when the session names none, so icons are not blank under bare X servers.
void ensureIconTheme();
// Every text is Chinese: when the desktop's font has no Chinese glyphs, a CJK family takes over so
// metrics and glyphs match instead of mixing fallback fonts of another height.
void ensureChineseFont();

}  // namespace UI

const QStringList& archiveExtensions();
// Every name the engine opens, for the open panel: the archive extensions, their short tar forms,
// comic-book and Java archives, the first part of a split set and self-extracting programs.
const QStringList& openableExtensions();
const QFont& vxSmall();

namespace Recents {
QStringList all();
void add(const QString& path);
void remove(const QString& path);
void clear();
}  // namespace Recents
