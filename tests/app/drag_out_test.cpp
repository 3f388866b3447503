// Drag-out: a drop target's request extracts the dragged entries and hands back their files.
#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QKeyEvent>
#include <QMainWindow>
#include <QToolButton>
#include <QThread>
#include <QTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>
#include <sys/stat.h>

#ifdef VELLOX_HAVE_XCB
#include <QGuiApplication>
#include <QWidget>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#endif

#include "drag_out.h"
#include "direct_save.h"
#include "fake_engine.h"
#include "main_controller.h"
#include "views.h"
#include "window_support.h"
#include "temp_folders.h"

namespace {

// Builds six entries with indices 0 to 5: docs, docs/readme.txt, docs/img/a.png,
// docs/img/sub/b.png, empty and top.txt. A trailing slash marks a folder and is stripped from its
// path; docs/img and docs/img/sub have no entry of their own.
Archive sample() {
  Archive a;
  a.path = "/arch/sample.zip";
  auto listing = std::make_shared<Listing>();
  const QStringList paths{"docs/", "docs/readme.txt", "docs/img/a.png", "docs/img/sub/b.png", "empty/", "top.txt"};
  for (int i = 0; i < paths.size(); ++i) {
    Entry e;
    e.index = i;
    e.isDir = paths[i].endsWith('/');
    e.path = e.isDir ? paths[i].chopped(1) : paths[i];
    e.name = e.path.section('/', -1);
    listing->entries << e;
  }
  a.listing = listing;
  return a;
}

// Stands for a folder with no entry in the listing, marked by index -1, whose contents are found
// by path.
Entry folderRow(const QString& path) {
  Entry e;
  e.index = -1;
  e.isDir = true;
  e.path = path;
  e.name = path.section('/', -1);
  return e;
}

// Lists the staging folders in the system temporary directory; tests compare the list before and
// after to show staging was removed.
QStringList promiseFolders() {
  return QDir(QDir::tempPath()).entryList({"vellox-promise-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
}

// Lists every file and folder under root by relative path, sorted, so whole trees can be compared.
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
  // drop is shared by every test function of the object, so a function that reuses a name clears
  // what an earlier one left there.
  Archive archive = sample();

 private slots:
  // The default answer is a successful extract. The handler writes each requested listing index
  // under dest at its full archive path, files holding their own archive path, so a test can tell
  // which entry ended up where.
  void init() {
    fake::install();
    fake::set("extract", R"({"ok":true,"files":1,"warnings":[]})");
    // Writes each requested entry where the engine would.
    const QList<Entry> entries = archive.listing->entries;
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
    // The promise for entry 1 holds only its index. The written bytes "docs/readme.txt" show the
    // file went from its extracted place to the drop name, and the request asks the engine to
    // rename on clashes.
    const Promise p = Promise::make(archive, archive.listing->entries[1]);
    QCOMPARE(p.indices, QList<qint64>{1});
    QCOMPARE(p.fileName(), QString("readme.txt"));
    const Fulfilment f = fulfil(p, drop.filePath("readme.txt"));
    QCOMPARE(f.code, Fulfilment::Code::made);
    QFile out(drop.filePath("readme.txt"));
    QVERIFY(out.open(QIODevice::ReadOnly));
    QCOMPARE(out.readAll(), QByteArray("docs/readme.txt"));
    QCOMPARE(promiseFolders(), before);  // the temporary folder is gone
    const QJsonObject request = QJsonDocument::fromJson(fake::requests().last()).object();
    QCOMPARE(request.value("overwrite").toString(), QString("rename"));
  }

  void folderWithSubfolders() {
    // A folder with no record collects the entries under its path, indices 2 and 3, and the result
    // keeps the nested sub folder.
    const Promise p = Promise::make(archive, folderRow("docs/img"));
    QCOMPARE(p.indices, (QList<qint64>{2, 3}));
    QVERIFY(!QFileInfo::exists(drop.filePath("img")) || QDir(drop.filePath("img")).removeRecursively());
    const Fulfilment f = fulfil(p, drop.filePath("img"));
    QCOMPARE(f.code, Fulfilment::Code::made);
    QCOMPARE(tree(drop.filePath("img")), (QStringList{"a.png", "sub", "sub/b.png"}));
  }

  void folderRecordIsAmongTheIndices() {
    Entry record = archive.listing->entries[0];  // docs, stored as a folder record
    // Made from the stored docs record, the promise lists the three entries below docs, 1 to 3;
    // the record's own index 0 is not among them.
    const Promise p = Promise::make(archive, record);
    QCOMPARE(p.indices, (QList<qint64>{1, 2, 3}));
  }

  void emptyFolder() {
    const QStringList before = promiseFolders();
    const int requests = fake::requests().size();
    // Nothing lies under empty, so fulfil fails with its message before any engine request and
    // leaves no staging folder.
    const Fulfilment f = fulfil(Promise::make(archive, folderRow("empty")), drop.filePath("empty"));
    QCOMPARE(f.code, Fulfilment::Code::failed);
    QCOMPARE(f.error, QString("该文件夹是空的"));
    QCOMPARE(fake::requests().size(), requests);  // nothing extracted
    QCOMPARE(promiseFolders(), before);
  }

  void encryptedWithoutPassword() {
    fake::state().onExtract = nullptr;
    // With no handler nothing is written; the engine's message is passed through as the error, and
    // an answer with no message gives the default 解压失败.
    fake::set("extract", R"({"ok":false,"code":"password_required","message":"需要密码：top.txt"})");
    const QStringList before = promiseFolders();
    const Fulfilment f = fulfil(Promise::make(archive, archive.listing->entries[5]), drop.filePath("top.txt"));
    QCOMPARE(f.code, Fulfilment::Code::failed);
    QCOMPARE(f.error, QString("需要密码：top.txt"));
    QCOMPARE(promiseFolders(), before);
    fake::set("extract", R"({"ok":false})");
    QCOMPARE(fulfil(Promise::make(archive, archive.listing->entries[5]), drop.filePath("top.txt")).error, QString("解压失败"));
  }

  void replacesWhatIsAtTheDestination() {
    // The destination is an existing folder with a subfolder; after fulfil it is a file, so what
    // was there is replaced.
    QDir().mkpath(drop.filePath("taken/inner"));
    const Fulfilment f = fulfil(Promise::make(archive, archive.listing->entries[5]), drop.filePath("taken"));
    QCOMPARE(f.code, Fulfilment::Code::made);
    QVERIFY(QFileInfo(drop.filePath("taken")).isFile());
  }

  void missingItem() {
    // A success answer with no file written gives notFound, and the error ends with the archive
    // path that was expected.
    fake::state().onExtract = nullptr;  // the engine says ok but writes nothing
    const Fulfilment f = fulfil(Promise::make(archive, archive.listing->entries[5]), drop.filePath("nothing"));
    QCOMPARE(f.code, Fulfilment::Code::notFound);
    QVERIFY(f.error.startsWith("解出的内容与预期路径不一致："));
    QVERIFY(f.error.endsWith("/top.txt"));
  }

  void emptyNameIsFile() {
    Entry e;
    // An entry with an empty name gets the file name "file".
    e.index = 1;
    e.path = "x/";
    e.name = "";
    QCOMPARE(Promise::make(archive, e).fileName(), QString("file"));
  }

  void mimeDataExtractsOnlyWhenAsked() {
    const int requests = fake::requests().size();
    // Two promises, one for an empty folder. Building the data runs no extraction; urls() does,
    // for readme.txt only, and the empty folder adds its message to errors instead of a URL.
    auto* data = new PromiseMimeData({Promise::make(archive, archive.listing->entries[1]), Promise::make(archive, folderRow("empty"))});
    QVERIFY(data->hasFormat("text/uri-list"));
    QVERIFY(!data->hasFormat(PromiseMimeData::kDirectSave));  // no X11 here
    QCOMPARE(fake::requests().size(), requests);  // a drag that starts extracts nothing
    const QList<QUrl> urls = data->urls();
    QCOMPARE(urls.size(), 1);
    QVERIFY(urls.first().toLocalFile().endsWith("/readme.txt"));
    QVERIFY(urls.first().toLocalFile().contains("/vellox-promise-"));
    QVERIFY(QFileInfo::exists(urls.first().toLocalFile()));
    QCOMPARE(data->errors(), QStringList{"该文件夹是空的"});
    // A second urls() serves the same files, so the request count rises by one in all.
    data->urls();  // asked again: the same files, no second extraction
    QCOMPARE(fake::requests().size(), requests + 1);
    // Staging is private to the user and outlives the drag object by the grace time only.
    QCOMPARE(data->staged().size(), 2);
    for (const QString& folder : data->staged()) {
      struct stat st{};
      QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
      QCOMPARE(st.st_mode & 0777, 0700u);
    }
    const QStringList staged = data->staged();
    // stagingGraceMs() returns a setting shared by later functions. After the delete, the staged
    // file still exists, goes away within the QTRY timeout, and its folder leaves the live set.
    PromiseMimeData::stagingGraceMs() = 50;
    delete data;
    QVERIFY(QFileInfo::exists(urls.first().toLocalFile()));  // a file manager may still be copying
    QTRY_VERIFY(!QFileInfo::exists(staged.first()) && !QFileInfo::exists(staged.last()));
    QVERIFY(!TempFolders::live().contains(staged.first()));
  }

  void abandonedDragLeavesNothing() {
    const QStringList before = promiseFolders();
    // With no grace, a data object deleted without ever being asked for URLs leaves no staging
    // folder once events have run.
    PromiseMimeData::stagingGraceMs() = 0;
    delete new PromiseMimeData({Promise::make(archive, archive.listing->entries[1])});
    QCoreApplication::processEvents();
    QCOMPARE(promiseFolders(), before);
  }

  // The extraction runs on a worker while the main thread keeps turning its event loop; a second
  // request that arrives meanwhile waits for the same extraction.
  void fulfilmentRunsOffTheMainThread() {
    QThread* main = QThread::currentThread();
    std::atomic<bool> onWorker{false}, loopTurned{false};
    const auto write = fake::state().onExtract;
    // The wrapper notes whether it runs off the main thread, then waits up to 500 × 10 ms for the
    // zero-delay timer to fire before writing. The timer can only fire if the main thread's loop
    // turns during urls().
    fake::state().onExtract = [&, write](const QByteArray& request) {
      onWorker = QThread::currentThread() != main;
      for (int i = 0; i < 500 && !loopTurned; ++i) QThread::msleep(10);
      write(request);
    };
    const int requests = fake::requests().size();
    PromiseMimeData data({Promise::make(archive, archive.listing->entries[1])});
    QList<QUrl> nested;
    // The nested urls() issued from inside the wait must return the same list without a second
    // request.
    QTimer::singleShot(0, [&] {
      loopTurned = true;
      nested = data.urls();
    });
    const QList<QUrl> urls = data.urls();
    QVERIFY(onWorker);
    QVERIFY(loopTurned);
    QCOMPARE(urls.size(), 1);
    QCOMPARE(nested, urls);
    QCOMPARE(fake::requests().size(), requests + 1);
  }

  void escapeCancels() {
    const QStringList before = promiseFolders();
    // The extraction waits up to five seconds for a cancel, and the engine then answers cancelled.
    fake::state().onExtract = [](const QByteArray&) {
      for (int i = 0; i < 500 && fake::state().cancels == 0; ++i) QThread::msleep(10);
    };
    fake::set("extract", R"({"ok":false,"code":"cancelled","message":"已取消"})");
    PromiseMimeData data({Promise::make(archive, archive.listing->entries[1]), Promise::make(archive, archive.listing->entries[5])});
    QObject anyWidget;
    // Escape is posted to a plain QObject after 20 ms; the cancel it triggers makes urls() empty,
    // the second promise is never requested, and errors hold the engine's message.
    QTimer::singleShot(20, [&] {
      QCoreApplication::postEvent(&anyWidget, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    });
    const int requests = fake::requests().size();
    QVERIFY(data.urls().isEmpty());
    QCOMPARE(fake::state().cancels.load(), 1);
    QCOMPARE(fake::requests().size(), requests + 1);  // the second row is not started
    QCOMPARE(data.errors(), QStringList{"已取消"});
    QVERIFY(data.staged().isEmpty());
    for (const QString& folder : promiseFolders()) QVERIFY(before.contains(folder));  // none left behind
  }

  void refusedByTheWindow() {
    // The window's runner answers at once when another operation holds the engine.
    auto busy = [](std::function<QJsonObject()>, std::function<void(const QJsonObject&)> done) {
      done(QJsonObject{{"ok", false}, {"message", "已有任务在进行中"}});
    };
    const int requests = fake::requests().size();
    PromiseMimeData data({Promise::make(archive, archive.listing->entries[1])}, busy);
    QVERIFY(data.urls().isEmpty());
    QCOMPARE(data.errors(), QStringList{"已有任务在进行中"});
    QCOMPARE(fake::requests().size(), requests);
  }

  void directSaveKeepsWhatIsThere() {
    QTemporaryDir target;
    QFile existing(target.filePath("readme.txt"));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("mine");
    existing.close();
    const Promise p = Promise::make(archive, archive.listing->entries[1]);
    for (const QString& want : {QString("readme (1).txt"), QString("readme (2).txt")}) {
      // keepBoth never touches readme.txt: each call takes the next free numbered name, "readme
      // (1).txt" and then "readme (2).txt".
      const Fulfilment f = fulfil(p, target.filePath("readme.txt"), Placement::keepBoth);
      QCOMPARE(f.code, Fulfilment::Code::made);
      QCOMPARE(f.path, target.filePath(want));
    }
    QCOMPARE(tree(target.path()), (QStringList{"readme (1).txt", "readme (2).txt", "readme.txt"}));
    QVERIFY(existing.open(QIODevice::ReadOnly));
    QCOMPARE(existing.readAll(), QByteArray("mine"));
    // A folder goes in whole, under a free name too; the work folder beside it is gone.
    QDir().mkpath(target.filePath("img"));
    // An existing img folder sends the folder to "img (1)" whole, and no hidden .vellox-save-*
    // folder stays beside it.
    QCOMPARE(fulfil(Promise::make(archive, folderRow("docs/img")), target.filePath("img"), Placement::keepBoth).path,
             target.filePath("img (1)"));
    QCOMPARE(tree(target.filePath("img (1)")), (QStringList{"a.png", "sub", "sub/b.png"}));
    QVERIFY(QDir(target.path()).entryList({".vellox-save-*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
  }

  void directSaveTargets() {
    QTemporaryDir dir;
    const QString folder = dir.path();
    const struct {
      QByteArray uri;
      bool accepted;
    } cases[] = {
        {"file://" + QUrl::toPercentEncoding(folder, "/") + "/a%20b.txt", true},
        {"file://localhost" + folder.toUtf8() + "/a.txt", true},
        {"file://" + QHostInfo::localHostName().toUtf8() + folder.toUtf8() + "/a.txt", true},
        {"file://elsewhere.example" + folder.toUtf8() + "/a.txt", false},
        {"http://localhost" + folder.toUtf8() + "/a.txt", false},
        {"file://" + folder.toUtf8() + "/missing/a.txt", false},
        {"file://" + folder.toUtf8() + "/", false},
        {"file://" + folder.toUtf8() + "/..", false},
        {"file://" + folder.toUtf8() + "/../x/a.txt", false},
        {"a.txt", false},
        {"", false},
    };
    // Accepted are file URIs with no host, localhost or this machine's host name, to a file in an
    // existing folder. Other hosts, other schemes, a missing folder, no file name, "..", relative
    // text and empty input are refused.
    for (const auto& c : cases) {
      const auto target = directSaveTarget(c.uri);
      QVERIFY2(target.has_value() == c.accepted, c.uri.constData());
    }
    // A trailing CR LF is dropped and percent escapes decoded, so a%20b.txt becomes "a b.txt".
    QCOMPARE(directSaveTarget("file://" + QUrl::toPercentEncoding(folder, "/") + "/a%20b.txt\r\n"), folder + "/a b.txt");
  }

  // From the window: the drop target's request shows as the window's operation, and its cancel
  // button stops it; the window is free again afterwards.
  void windowShowsProgressAndCancels() {
    QTemporaryDir home;
    support::isolateSettings(home.path(), "drag-out");
    // This function builds its own controller with its own settings and opens a two-entry archive
    // from an empty w.zip file.
    MainController c;
    c.win->show();
    fake::set("list", support::listing({"a.txt", "b.txt"}));
    QFile(home.filePath("w.zip")).open(QIODevice::WriteOnly);
    QVERIFY(support::open(c, home.filePath("w.zip")));
    fake::state().onExtract = [](const QByteArray&) {
      for (int i = 0; i < 500 && fake::state().cancels == 0; ++i) QThread::msleep(10);
    };
    fake::set("extract", R"({"ok":false,"code":"cancelled","message":"已取消"})");
    // Rows 0 and 1 are dragged; after 30 ms the timer records that the window is busy, shows its
    // cancel button and an extracting status, then clicks cancel.
    std::unique_ptr<QMimeData> data(support::rowsOf(c)->makeDragData({0, 1}));
    QVERIFY(data);
    bool shown = false;
    QTimer::singleShot(30, [&] {
      shown = c.isBusy() && support::cancelButtonOf(c)->isVisible() && c.statusText().startsWith("正在解压");
      support::cancelButtonOf(c)->click();
    });
    QVERIFY(data->urls().isEmpty());
    QVERIFY(shown);
    QCOMPARE(fake::state().cancels.load(), 1);
    QCOMPARE(c.statusText(), QString("已取消解压"));
    QVERIFY(!c.isBusy());
  }

  // Under X11 (the end-to-end script runs this with a virtual server): the file name goes into the
  // property of the window that owns the drag selection, the target's answer there is honoured.
  void directSaveOverX11() {
#ifdef VELLOX_HAVE_XCB
    // Skipped unless the xcb platform is running.
    if (!DirectSave::available()) QSKIP("needs the xcb platform");
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11->connection();
    // Interns an atom by name and returns it, freeing the reply.
    auto atom = [c](const char* name) {
      const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 0, uint16_t(strlen(name)), name);
      xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, cookie, nullptr);
      const xcb_atom_t a = r->atom;
      free(r);
      return a;
    };
    QWidget source;
    source.show();
    const auto window = xcb_window_t(source.winId());
    // What the drag does when it starts: it takes the selection with this window.
    xcb_set_selection_owner(c, window, atom("XdndSelection"), XCB_CURRENT_TIME);
    xcb_flush(c);
    QTemporaryDir target;
    // Writes a URI into XdndDirectSave0 as 8-bit text/plain, replacing what is there, as a drop
    // target answers.
    auto answerWith = [&](const QByteArray& uri) {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("XdndDirectSave0"), atom("text/plain"), 8,
                          uint32_t(uri.size()), uri.constData());
      xcb_flush(c);
    };
    {
      // The third argument turns direct save on: the file name is published, and once the target
      // answers with a local file, asking for the format saves there and returns "S".
      PromiseMimeData data({Promise::make(archive, archive.listing->entries[1])}, {}, true);
      QVERIFY(data.formats().contains(PromiseMimeData::kDirectSave));
      QTRY_COMPARE(DirectSave::read(window), QByteArray("readme.txt"));
      answerWith(QUrl::fromLocalFile(target.filePath("saved.txt")).toEncoded());
      QCOMPARE(data.data(PromiseMimeData::kDirectSave), QByteArray("S"));
      QFile saved(target.filePath("saved.txt"));
      QVERIFY(saved.open(QIODevice::ReadOnly));
      QCOMPARE(saved.readAll(), QByteArray("docs/readme.txt"));
    }
    // Leaving the scope deletes the data, which removes the property.
    QCOMPARE(DirectSave::read(window), QByteArray());  // withdrawn with the drag
    {
      PromiseMimeData data({Promise::make(archive, archive.listing->entries[1])}, {}, true);
      QTRY_COMPARE(DirectSave::read(window), QByteArray("readme.txt"));
      // A URI on another host is refused, and the answer "F" sends the drop back to the file URLs.
      answerWith("file://elsewhere.example" + target.path().toUtf8() + "/saved.txt");
      QCOMPARE(data.data(PromiseMimeData::kDirectSave), QByteArray("F"));  // back to the file URLs
    }
    {
      // A drag object that outlives its drop leaves the next drag's name in place.
      auto* earlier = new PromiseMimeData({Promise::make(archive, archive.listing->entries[1])}, {}, true);
      QTRY_COMPARE(DirectSave::read(window), QByteArray("readme.txt"));
      PromiseMimeData next({Promise::make(archive, archive.listing->entries[5])}, {}, true);
      QTRY_COMPARE(DirectSave::read(window), QByteArray("top.txt"));
      delete earlier;
      QCOMPARE(DirectSave::read(window), QByteArray("top.txt"));
    }
    // Several rows have no single name: file URLs only.
    const PromiseMimeData two({Promise::make(archive, archive.listing->entries[1]), Promise::make(archive, archive.listing->entries[5])}, {}, true);
    // With two promises there is no single name to publish, so the direct-save format is not
    // offered.
    QVERIFY(!two.hasFormat(PromiseMimeData::kDirectSave));
#else
    QSKIP("built without xcb");
#endif
  }
};

QTEST_MAIN(DragOutTest)
#include "drag_out_test.moc"
