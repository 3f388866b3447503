/*
 * Finds applications that list a MIME type in each data folder's applications/mimeinfo.cache, then
 * reads each candidate's desktop file for its name and Exec line. It also turns an Exec line into
 * an argument list for one file. command works on an Application returned by applicationsFor.
 */
#include "open_with.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTextStream>
#include <QUrl>

namespace OpenWith {

namespace {

// The keys of a desktop file's [Desktop Entry] group.
QHash<QString, QString> desktopEntry(const QString& path) {
  QHash<QString, QString> keys;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return keys;
  QTextStream in(&file);
  bool inEntry = false;
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    // A group header switches reading on only for [Desktop Entry], so keys of any later group,
    // such as an action section, are ignored.
    if (line.startsWith(u'[')) {
      inEntry = line == u"[Desktop Entry]";
      continue;
    }
    const qsizetype eq = line.indexOf(u'=');
    // Comments and lines with no "=" are skipped, as are lines starting with "=" (eq is 0, an
    // empty key). A repeated key keeps its last value.
    if (!inEntry || eq <= 0 || line.startsWith(u'#')) continue;
    keys.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
  }
  return keys;
}

QStringList defaultDataDirs() {
  QStringList dirs{QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)};
  dirs += QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
  dirs.removeDuplicates();
  return dirs;
}

}  // namespace

QList<Application> applicationsFor(const QString& mimeType, QStringList dataDirs) {
  if (dataDirs.isEmpty()) dataDirs = defaultDataDirs();
  QList<Application> out;
  QSet<QString> seen;
  for (const QString& dir : dataDirs) {
    const QString apps = QDir(dir).filePath(QStringLiteral("applications"));
    QFile cache(QDir(apps).filePath(QStringLiteral("mimeinfo.cache")));
    if (!cache.open(QIODevice::ReadOnly | QIODevice::Text)) continue;
    QTextStream in(&cache);
    while (!in.atEnd()) {
      const QString line = in.readLine();
      if (!line.startsWith(mimeType + u'=')) continue;
      for (const QString& id : line.mid(mimeType.size() + 1).split(u';', Qt::SkipEmptyParts)) {
        // An id is marked seen only once it is accepted below, so a hidden or broken copy in one
        // folder does not hide a usable copy in a later folder.
        if (seen.contains(id)) continue;
        // Desktop ids name subfolders with "-": kde-foo.desktop may live in applications/kde/.
        QString path = QDir(apps).filePath(id);
        if (!QFile::exists(path)) path = QDir(apps).filePath(QString(id).replace(u'-', u'/'));
        const QHash<QString, QString> entry = desktopEntry(path);
        // A missing file yields no keys, so its empty Exec drops it, as does Hidden=true.
        if (entry.value(QStringLiteral("Exec")).isEmpty() || entry.value(QStringLiteral("Hidden")) == u"true") continue;
        seen.insert(id);
        const QString name = entry.value(QStringLiteral("Name[zh_CN]"), entry.value(QStringLiteral("Name"), id));
        out.append({id, name, entry.value(QStringLiteral("Exec"))});
      }
    }
  }
  return out;
}

QStringList command(const Application& app, const QString& file) {
  QStringList out;
  bool placed = false;
  for (QString arg : QProcess::splitCommand(app.exec)) {
    if (arg == u"%f" || arg == u"%F") {
      out << file;
      placed = true;
      continue;
    }
    if (arg == u"%u" || arg == u"%U") {
      out << QString::fromUtf8(QUrl::fromLocalFile(file).toEncoded());
      placed = true;
      continue;
    }
    // %i, %c, %k and the deprecated codes stand for nothing here; "%%" is a percent sign.
    static const QStringList dropped{QStringLiteral("%i"), QStringLiteral("%c"), QStringLiteral("%k"),
                                     QStringLiteral("%d"), QStringLiteral("%D"), QStringLiteral("%n"),
                                     QStringLiteral("%N"), QStringLiteral("%v"), QStringLiteral("%m")};
    if (dropped.contains(arg)) continue;
    arg.replace(QStringLiteral("%%"), QStringLiteral("%"));
    out << arg;
  }
  // With no file code the file goes last, so "gimp" gives [gimp, file]. An empty Exec, or one made
  // only of dropped codes, yields an empty list.
  if (!placed && !out.isEmpty()) out << file;
  return out;
}

}  // namespace OpenWith
