// Drag-out: a drop target's request extracts the dragged entries and hands back their files.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include "drag_out.h"
#include "fake_engine.h"

namespace {

Archive sample() {
  Archive a;
  a.path = "/arch/sample.zip";
  const QStringList paths{"docs/", "docs/readme.txt", "docs/img/a.png", "docs/img/sub/b.png", "empty/", "top.txt"};
  for (int i = 0; i < paths.size(); ++i) {
    Entry e;
    e.index = i;
    e.isDir = paths[i].endsWith('/');
    e.path = e.isDir ? paths[i].chopped(1) : paths[i];
    e.name = e.path.section('/', -1);
    a.entries << e;
  }
  return a;
}

Entry folderRow(const QString& path) {
  Entry e;
  e.index = -1;
  e.isDir = true;
  e.path = path;
  e.name = path.section('/', -1);
  return e;
}

QStringList promiseFolders() {
  return QDir(QDir::tempPath()).entryList({"vellox-promise-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
}

QStringList tree(const QString& root) {
  QStringList out;
  QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) out << QDir(root).relativeFilePath(it.next());
  out.sort();
  return out;
}

}  // namespace

class DragOutTest : public QObject {
  Q_OBJECT
  QTemporaryDir drop;
  Archive archive = sample();

 private slots:
  void init() {
    fake::install();
    fake::set("extract", R"({"ok":true,"files":1,"warnings":[]})");
    // Writes each requested entry where the engine would.
    const QList<Entry> entries = archive.entries;
    fake::state().onExtract = [entries](const QByteArray& request) {
      const QJsonObject r = QJsonDocument::fromJson(request).object();
      for (const QJsonValue& v : r.value("entries").toArray()) {
        const Entry& e = entries[int(v.toInteger())];
        const QString path = r.value("dest").toString() + '/' + e.path;
        if (e.isDir) {
          QDir().mkpath(path);
        } else {
          QDir().mkpath(QFileInfo(path).path());
          QFile f(path);
          f.open(QIODevice::WriteOnly);
          f.write(e.path.toUtf8());
        }
      }
    };
  }

  void file() {
    const QStringList before = promiseFolders();
    const Promise p = Promise::make(archive, archive.entries[1]);
    QCOMPARE(p.indices, QList<qint64>{1});
    QCOMPARE(p.fileName(), QString("readme.txt"));
    const Fulfilment f = fulfil(p, drop.filePath("readme.txt"));
    QCOMPARE(f.code, 0);
    QFile out(drop.filePath("readme.txt"));
    QVERIFY(out.open(QIODevice::ReadOnly));
    QCOMPARE(out.readAll(), QByteArray("docs/readme.txt"));
    QCOMPARE(promiseFolders(), before);  // the temporary folder is gone
    const QJsonObject request = QJsonDocument::fromJson(fake::requests().last()).object();
    QCOMPARE(request.value("overwrite").toString(), QString("rename"));
  }

  void folderWithSubfolders() {
    const Promise p = Promise::make(archive, folderRow("docs/img"));
    QCOMPARE(p.indices, (QList<qint64>{2, 3}));
    QVERIFY(!QFileInfo::exists(drop.filePath("img")) || QDir(drop.filePath("img")).removeRecursively());
    const Fulfilment f = fulfil(p, drop.filePath("img"));
    QCOMPARE(f.code, 0);
    QCOMPARE(tree(drop.filePath("img")), (QStringList{"a.png", "sub", "sub/b.png"}));
  }

  void folderRecordIsAmongTheIndices() {
    Entry record = archive.entries[0];  // docs, stored as a folder record
    const Promise p = Promise::make(archive, record);
    QCOMPARE(p.indices, (QList<qint64>{1, 2, 3}));
  }

  void emptyFolder() {
    const QStringList before = promiseFolders();
    const int requests = fake::requests().size();
    const Fulfilment f = fulfil(Promise::make(archive, folderRow("empty")), drop.filePath("empty"));
    QCOMPARE(f.code, -1);
    QCOMPARE(f.error, QString("该文件夹是空的"));
    QCOMPARE(fake::requests().size(), requests);  // nothing extracted
    QCOMPARE(promiseFolders(), before);
  }

  void encryptedWithoutPassword() {
    fake::state().onExtract = nullptr;
    fake::set("extract", R"({"ok":false,"code":"password_required","message":"需要密码：top.txt"})");
    const QStringList before = promiseFolders();
    const Fulfilment f = fulfil(Promise::make(archive, archive.entries[5]), drop.filePath("top.txt"));
    QCOMPARE(f.code, -1);
    QCOMPARE(f.error, QString("需要密码：top.txt"));
    QCOMPARE(promiseFolders(), before);
    fake::set("extract", R"({"ok":false})");
    QCOMPARE(fulfil(Promise::make(archive, archive.entries[5]), drop.filePath("top.txt")).error, QString("解压失败"));
  }

  void replacesWhatIsAtTheDestination() {
    QDir().mkpath(drop.filePath("taken/inner"));
    const Fulfilment f = fulfil(Promise::make(archive, archive.entries[5]), drop.filePath("taken"));
    QCOMPARE(f.code, 0);
    QVERIFY(QFileInfo(drop.filePath("taken")).isFile());
  }

  void missingItem() {
    fake::state().onExtract = nullptr;  // the engine says ok but writes nothing
    const Fulfilment f = fulfil(Promise::make(archive, archive.entries[5]), drop.filePath("nothing"));
    QCOMPARE(f.code, -2);
    QVERIFY(f.error.startsWith("解出的内容与预期路径不一致："));
    QVERIFY(f.error.endsWith("/top.txt"));
  }

  void emptyNameIsFile() {
    Entry e;
    e.index = 1;
    e.path = "x/";
    e.name = "";
    QCOMPARE(Promise::make(archive, e).fileName(), QString("file"));
  }

  void mimeDataExtractsOnlyWhenAsked() {
    const int requests = fake::requests().size();
    PromiseMimeData data({Promise::make(archive, archive.entries[1]), Promise::make(archive, folderRow("empty"))});
    QVERIFY(data.hasFormat("text/uri-list"));
    QCOMPARE(fake::requests().size(), requests);  // a drag that starts extracts nothing
    const QList<QUrl> urls = data.urls();
    QCOMPARE(urls.size(), 1);
    QVERIFY(urls.first().toLocalFile().endsWith("/readme.txt"));
    QVERIFY(urls.first().toLocalFile().contains("/vellox-promise-"));
    QVERIFY(QFileInfo::exists(urls.first().toLocalFile()));
    QCOMPARE(data.errors(), QStringList{"该文件夹是空的"});
    data.urls();  // asked again: the same files, no second extraction
    QCOMPARE(fake::requests().size(), requests + 1);
    PromiseMimeData::removeStagingFolders();
    QVERIFY(!QFileInfo::exists(urls.first().toLocalFile()));
  }
};

QTEST_GUILESS_MAIN(DragOutTest)
#include "drag_out_test.moc"
