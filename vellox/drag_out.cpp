#include "drag_out.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "json_read.h"
#include "vx_bridge.h"

namespace {

QString promiseFolder() {
  const QString name = QStringLiteral("vellox-promise-") +
                       QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper();
  const QString path = QDir(QDir::tempPath()).filePath(name);
  QDir().mkpath(path);
  return path;
}

Fulfilment failure(int code, const QString& text) { return Fulfilment{QString(), code, text}; }

Fulfilment relocate(const QString& temp, const Entry& entry, const QString& destination) {
  const QString inner = entry.isFolderLike() ? entry.path.split(u'/', Qt::SkipEmptyParts).join(u'/') : entry.path;
  QString source = temp + u'/' + inner;
  const QString expected = source;
  if (!QFileInfo::exists(source) && !QFileInfo(source).isSymLink()) {
    const QStringList items = QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    if (items.size() != 1) return failure(-2, QStringLiteral("解出的内容与预期路径不一致：") + expected);
    source = temp + u'/' + items.first();
  }
  const QFileInfo existing(destination);
  if (existing.isDir() && !existing.isSymLink())
    QDir(destination).removeRecursively();
  else if (existing.exists() || existing.isSymLink())
    QFile::remove(destination);
  // rename(2): the temporary folder and the drop place are normally on one file system; across
  // file systems the move fails and says why.
  if (std::rename(QFile::encodeName(source).constData(), QFile::encodeName(destination).constData()) != 0)
    return failure(-3, QStringLiteral("搬到落点失败：") + QString::fromLocal8Bit(std::strerror(errno)));
  return Fulfilment{destination, 0, QString()};
}

}  // namespace

Promise Promise::make(const Archive& archive, const Entry& entry) {
  Promise p{archive.path, archive.password, archive.charset, entry, {}};
  if (entry.isFolderLike()) {
    const QString prefix = entry.path + u'/';
    for (const Entry& e : archive.entries)
      if (e.path.startsWith(prefix)) p.indices << e.index;
    std::sort(p.indices.begin(), p.indices.end());
  } else {
    p.indices << entry.index;
  }
  return p;
}

QString Promise::fileName() const {
  const QString name = entry.displayName();
  return name.isEmpty() ? QStringLiteral("file") : name;
}

Fulfilment fulfil(const Promise& promise, const QString& destination) {
  if (promise.entry.isFolderLike() && promise.indices.isEmpty()) return failure(-1, QStringLiteral("该文件夹是空的"));
  const QString temp = promiseFolder();
  const QJsonObject answer =
      Vx::extract(promise.archivePath, temp, promise.indices, promise.password, promise.charset, QStringLiteral("rename"));
  Fulfilment result = J::ok(answer) ? relocate(temp, promise.entry, destination)
                                    : failure(-1, J::str(answer, "message", QStringLiteral("解压失败")));
  QDir(temp).removeRecursively();
  return result;
}

QStringList& PromiseMimeData::stagingFolders() {
  static QStringList folders;
  return folders;
}

void PromiseMimeData::removeStagingFolders() {
  for (const QString& folder : stagingFolders()) QDir(folder).removeRecursively();
  stagingFolders().clear();
}

QStringList PromiseMimeData::formats() const { return {QStringLiteral("text/uri-list")}; }

bool PromiseMimeData::hasFormat(const QString& mimeType) const { return mimeType == u"text/uri-list"; }

QList<QUrl> PromiseMimeData::fulfilAll() const {
  if (delivered) return *delivered;
  QList<QUrl> urls;
  failures.clear();
  for (const Promise& p : promises) {
    // Each row gets a folder of its own, so two rows with one name cannot collide.
    const QString staging = promiseFolder();
    stagingFolders() << staging;
    const Fulfilment f = fulfil(p, staging + u'/' + p.fileName());
    if (f.code == 0)
      urls << QUrl::fromLocalFile(f.path);
    else
      failures << f.error;
  }
  delivered = urls;
  return urls;
}

QVariant PromiseMimeData::retrieveData(const QString& mimeType, QMetaType type) const {
  if (mimeType != u"text/uri-list") return QMimeData::retrieveData(mimeType, type);
  // Asked for only when the target takes the drop: the extraction happens here, not at drag start.
  const QList<QUrl> urls = fulfilAll();
  if (type.id() == QMetaType::QByteArray || type.id() == QMetaType::QString) {
    QByteArray text;
    for (const QUrl& url : urls) text += url.toEncoded() + "\r\n";
    return type.id() == QMetaType::QString ? QVariant(QString::fromUtf8(text)) : QVariant(text);
  }
  QVariantList list;
  for (const QUrl& url : urls) list << url;
  return list;
}
