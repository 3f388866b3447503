#include "drag_out.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QHostInfo>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "background_work.h"
#include "direct_save.h"
#include "json_read.h"
#include "operation.h"
#include "temp_folders.h"
#include "vx_bridge.h"

namespace {

using Code = Fulfilment::Code;

Fulfilment failure(Code code, const QString& text) { return Fulfilment{QString(), code, text}; }

// Moves source to destination or, when something is there, to the first free keep-both name; the
// check and the move are one step, so nothing that appears meanwhile is overwritten. The names and
// how many are tried are the engine's, so a drop and an extraction name a second copy alike.
Fulfilment moveKeepingBoth(const QString& source, const QString& destination) {
  const QByteArray from = QFile::encodeName(source);
  const QFileInfo target(destination);
  for (int i = 0;; ++i) {
    const std::optional<QString> name = i == 0 ? target.fileName() : Vx::keepBothName(target.fileName(), i);
    if (!name) break;
    const QString candidate = target.dir().filePath(*name);
    const QByteArray to = QFile::encodeName(candidate);
    int moved = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    if (moved != 0 && errno == EINVAL) {
      // A file system without RENAME_NOREPLACE: check, then move.
      if (QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink()) continue;
      moved = std::rename(from.constData(), to.constData());
    }
    if (moved == 0) return Fulfilment{candidate, Code::made, QString()};
    if (errno != EEXIST && errno != ENOTEMPTY)
      return failure(Code::moveFailed, QStringLiteral("搬到落点失败：") + QString::fromLocal8Bit(std::strerror(errno)));
  }
  return failure(Code::moveFailed, QStringLiteral("搬到落点失败：") + QString::fromLocal8Bit(std::strerror(EEXIST)));
}

Fulfilment relocate(const QString& temp, const Entry& entry, const QString& destination, Placement placement) {
  const QString inner = entry.isFolderLike() ? entry.path.split(u'/', Qt::SkipEmptyParts).join(u'/') : entry.path;
  QString source = temp + u'/' + inner;
  const QString expected = source;
  if (!QFileInfo::exists(source) && !QFileInfo(source).isSymLink()) {
    const QStringList items = QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    if (items.size() != 1) return failure(Code::notFound, QStringLiteral("解出的内容与预期路径不一致：") + expected);
    source = temp + u'/' + items.first();
  }
  if (placement == Placement::keepBoth) return moveKeepingBoth(source, destination);
  const QFileInfo existing(destination);
  if (existing.isDir() && !existing.isSymLink())
    QDir(destination).removeRecursively();
  else if (existing.exists() || existing.isSymLink())
    QFile::remove(destination);
  // rename(2): the temporary folder and the drop place are normally on one file system; across
  // file systems the move fails and says why.
  if (std::rename(QFile::encodeName(source).constData(), QFile::encodeName(destination).constData()) != 0)
    return failure(Code::moveFailed, QStringLiteral("搬到落点失败：") + QString::fromLocal8Bit(std::strerror(errno)));
  return Fulfilment{destination, Code::made, QString()};
}

// Where an entry is extracted before its move: a private folder beside a destination the user
// chose (so the move stays on its file system and nothing half-written shows under the final name),
// or one of the application's temporary folders for staging.
QString workFolder(const QString& destination, Placement placement) {
  if (placement == Placement::replace) return TempFolders::make(QStringLiteral("vellox-promise-"));
  QByteArray pattern = QFile::encodeName(QFileInfo(destination).dir().filePath(QStringLiteral(".vellox-save-XXXXXX")));
  return mkdtemp(pattern.data()) ? QFile::decodeName(pattern) : QString();
}

void removeWorkFolder(const QString& folder, Placement placement) {
  if (placement == Placement::replace)
    TempFolders::remove(folder);
  else
    QDir(folder).removeRecursively();
}

// Escape cancels the running fulfilment while the window waits for it.
class EscapeCancels : public QObject {
 public:
  EscapeCancels() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      Vx::cancel();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

Promise Promise::make(const Archive& archive, const Entry& entry) {
  Promise p{archive.path, archive.password, archive.charset, entry, {}};
  if (entry.isFolderLike()) {
    const QString prefix = entry.path + u'/';
    for (const Entry& e : archive.listing->entries)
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

Fulfilment fulfil(const Promise& promise, const QString& destination, Placement placement) {
  if (promise.entry.isFolderLike() && promise.indices.isEmpty()) return failure(Code::failed, QStringLiteral("该文件夹是空的"));
  const QString temp = workFolder(destination, placement);
  if (temp.isEmpty()) return failure(Code::failed, QStringLiteral("无法创建临时文件夹：") + QString::fromLocal8Bit(std::strerror(errno)));
  const QJsonObject answer =
      Vx::extract(promise.archivePath, temp, promise.indices, promise.password, promise.charset, QStringLiteral("rename"));
  Fulfilment result;
  if (J::ok(answer))
    result = relocate(temp, promise.entry, destination, placement);
  else if (outcomeOf(answer) == Outcome::cancelled)
    result = failure(Code::cancelled, J::str(answer, "message", QStringLiteral("已取消")));
  else
    result = failure(Code::failed, J::str(answer, "message", QStringLiteral("解压失败")));
  removeWorkFolder(temp, placement);
  return result;
}

std::optional<QString> directSaveTarget(const QByteArray& uri) {
  const QUrl url = QUrl::fromEncoded(uri.trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != u"file" || url.hasQuery() || url.hasFragment()) return std::nullopt;
  const QString host = url.host();
  if (!host.isEmpty() && host != u"localhost" && host.compare(QHostInfo::localHostName(), Qt::CaseInsensitive) != 0)
    return std::nullopt;
  const QString path = url.path(QUrl::FullyDecoded);
  if (!path.startsWith(u'/') || path.endsWith(u'/')) return std::nullopt;
  const QString name = path.section(u'/', -1);
  if (name.isEmpty() || name == u"." || name == u".." || name.contains(QChar(0))) return std::nullopt;
  const QString folder = path.left(path.size() - name.size());
  if (folder.split(u'/').contains(QStringLiteral(".."))) return std::nullopt;
  if (!QFileInfo(folder).isDir()) return std::nullopt;
  return path;
}

// One fulfilment: the engine work's answer once it is in, what the work made, and the event loops
// waiting for it.
struct PromiseMimeData::Wait {
  std::optional<QJsonObject> answer;
  QList<QPointer<QEventLoop>> loops;
  QList<QUrl> urls;
  QStringList failures;
  QStringList folders;  // staging folders, removed some time after the drag
  void finish(const QJsonObject& a) {
    answer = a;
    for (const QPointer<QEventLoop>& loop : loops)
      if (loop) loop->quit();
  }
};

PromiseMimeData::PromiseMimeData(QList<Promise> list, Runner run, bool direct)
    : promises(std::move(list)), runner(std::move(run)) {
  if (!runner)
    runner = [](std::function<QJsonObject()> work, std::function<void(const QJsonObject&)> done) {
      Background::run(QCoreApplication::instance(), std::move(work), std::move(done));
    };
  // A direct save writes one item under one name.
  directSave = direct && promises.size() == 1 && DirectSave::available();
  if (directSave) {
    // The drag takes its selection once it runs, inside its own event loop: the first turn of that
    // loop finds the selection's window and names the file there.
    QTimer::singleShot(0, this, [this] {
      directSaveWindow = DirectSave::offer(promises.first().fileName());
      latestDirectSave() = this;
    });
  }
}

// The property lives on a window every drag shares, and a drag object can outlive its drop for a
// while: only the latest drag takes the property away.
const PromiseMimeData*& PromiseMimeData::latestDirectSave() {
  static const PromiseMimeData* latest = nullptr;
  return latest;
}

PromiseMimeData::~PromiseMimeData() {
  if (latestDirectSave() == this) {
    DirectSave::withdraw(directSaveWindow);
    latestDirectSave() = nullptr;
  }
  if (listing) removeLater(listing);
}

void PromiseMimeData::removeLater(std::shared_ptr<Wait> wait) {
  // The record, not a copy of its list: a fulfilment still running adds its folders there, and is
  // given another grace period before they are read.
  QTimer::singleShot(stagingGraceMs(), QCoreApplication::instance(), [wait] {
    if (!wait->answer) return removeLater(wait);
    for (const QString& folder : wait->folders) TempFolders::remove(folder);
  });
}

int& PromiseMimeData::stagingGraceMs() {
  static int ms = 10 * 60 * 1000;
  return ms;
}

QStringList PromiseMimeData::errors() const { return last ? last->failures : QStringList(); }

QStringList PromiseMimeData::staged() const { return listing ? listing->folders : QStringList(); }

QStringList PromiseMimeData::formats() const {
  QStringList out{QStringLiteral("text/uri-list")};
  if (directSave) out << kDirectSave;
  return out;
}

bool PromiseMimeData::hasFormat(const QString& mimeType) const { return formats().contains(mimeType); }

std::shared_ptr<PromiseMimeData::Wait> PromiseMimeData::runAndWait(const Runner& runner, std::shared_ptr<Wait>& slot,
                                                                   std::function<QJsonObject(Wait&)> work) {
  // The drag object may be deleted by the drag's own bookkeeping while the loop turns: after the
  // wait only the shared record is used, never the slot.
  std::shared_ptr<Wait> wait = slot;
  if (wait && wait->answer) return wait;
  const bool first = !wait;
  if (first) slot = wait = std::make_shared<Wait>();
  QEventLoop loop;
  wait->loops << &loop;
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &loop, &QEventLoop::quit);
  EscapeCancels escape;
  if (first)
    runner([wait, work = std::move(work)] { return work(*wait); },
           [wait](const QJsonObject& answer) { wait->finish(answer); });
  if (!wait->answer) loop.exec();
  return wait;
}

QList<QUrl> PromiseMimeData::fulfilAll() const {
  const QList<Promise> list = promises;
  QPointer<const PromiseMimeData> self(this);
  const std::shared_ptr<Wait> wait = runAndWait(runner, listing, [list](Wait& w) {
    bool stopped = false;
    for (const Promise& p : list) {
      // Each row gets a folder of its own, so two rows with one name cannot collide.
      const QString staging = TempFolders::make(QStringLiteral("vellox-promise-"));
      if (staging.isEmpty()) {
        w.failures << QStringLiteral("无法创建临时文件夹：") + QString::fromLocal8Bit(std::strerror(errno));
        continue;
      }
      w.folders << staging;
      const Fulfilment f = fulfil(p, staging + u'/' + p.fileName());
      if (f.code == Code::made) {
        w.urls << QUrl::fromLocalFile(f.path);
      } else {
        w.failures << f.error;
        if (f.code == Code::cancelled) {
          stopped = true;
          break;
        }
      }
    }
    QJsonObject out{{"ok", w.failures.isEmpty()}};
    if (stopped) out.insert("code", "cancelled");
    if (!w.failures.isEmpty()) out.insert("message", w.failures.first());
    return out;
  });
  const QJsonObject answer = wait->answer.value_or(QJsonObject{{"ok", false}, {"code", "cancelled"}});
  if (!J::ok(answer) && wait->failures.isEmpty())
    wait->failures << J::str(answer, "message", QStringLiteral("已取消"));
  if (outcomeOf(answer) == Outcome::cancelled && wait->answer) {
    // Nothing goes to the target: what was made before the cancel goes at once.
    for (const QString& folder : std::exchange(wait->folders, {})) TempFolders::remove(folder);
    wait->urls.clear();
  }
  if (self) last = wait;
  return wait->urls;
}

QByteArray PromiseMimeData::saveDirectly() const {
  std::optional<QString> target;
  if (!saving) {
    // "F" sends the target back to the file URLs: the place it named is not one we can write.
    target = directSaveTarget(DirectSave::read(directSaveWindow));
    if (!target) return "F";
  }
  const Promise promise = promises.first();
  const QString path = target.value_or(QString());
  QPointer<const PromiseMimeData> self(this);
  const std::shared_ptr<Wait> wait = runAndWait(runner, saving, [promise, path](Wait& w) {
    const Fulfilment f = fulfil(promise, path, Placement::keepBoth);
    QJsonObject out{{"ok", f.code == Code::made}};
    if (f.code == Code::cancelled) out.insert("code", "cancelled");
    if (f.code != Code::made) {
      out.insert("message", f.error);
      w.failures << f.error;
    } else {
      w.urls << QUrl::fromLocalFile(f.path);
    }
    return out;
  });
  if (wait->answer && !J::ok(*wait->answer) && wait->failures.isEmpty())
    wait->failures << J::str(*wait->answer, "message", QStringLiteral("解压失败"));
  if (self) last = wait;
  return wait->answer && J::ok(*wait->answer) ? QByteArray("S") : QByteArray("E");
}

QVariant PromiseMimeData::retrieveData(const QString& mimeType, QMetaType type) const {
  // Asked for only when the target takes the drop: the extraction happens here, not at drag start.
  if (mimeType == kDirectSave && directSave) {
    const QByteArray answer = saveDirectly();
    return type.id() == QMetaType::QString ? QVariant(QString::fromLatin1(answer)) : QVariant(answer);
  }
  if (mimeType != u"text/uri-list") return QMimeData::retrieveData(mimeType, type);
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
