// The application shell: open requests and their de-duplication, the recents menu, hand-off of a
// second launch's paths to the running window.
#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include "app_delegate.h"
#include "extract_sheet.h"
#include "window_support.h"

using namespace support;

class ShellTest : public QObject {
  Q_OBJECT
  QTemporaryDir dir;

  QString touch(const QString& name) {
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    return path;
  }

  static int listCalls() {
    int n = 0;
    for (const QByteArray& r : fake::requests())
      if (r.startsWith("{")) ++n;
    return n;
  }

 private slots:
  void initTestCase() {
    isolateSettings(dir.path(), "shell");
    qputenv("VELLOX_INSTANCE", QByteArray::number(QCoreApplication::applicationPid()));
  }
  void init() {
    fake::install();
    Recents::clear();
    fake::set("list", listing({"a.txt"}));
  }
  void cleanup() { QThreadPool::globalInstance()->waitForDone(); }

  void launchOpensTheFirstValidPathOnce() {
    AppDelegate d;
    const QString path = touch("launch.zip");
    d.didFinishLaunching({"relative.zip", dir.filePath("missing.zip"), path, touch("second.zip")});
    QVERIFY(settle(*d.controller));
    QCOMPARE(d.controller->session->archive.path, path);
    QCOMPARE(listCalls(), 1);
    // The same document delivered again as an open event right after launch is dropped.
    d.requestOpen(path, true);
    d.controller->closeArchive();
    d.requestOpen(path, true);
    QVERIFY(settle(*d.controller));
    QCOMPARE(listCalls(), 1);
    // Without de-duplication it opens again.
    d.requestOpen(path, false);
    QVERIFY(settle(*d.controller));
    QCOMPARE(listCalls(), 2);
    // The open archive is never reloaded.
    d.requestOpen(path, false);
    QCOMPARE(listCalls(), 2);
  }

  void requestsBeforeTheWindowExistAreQueued() {
    AppDelegate d;
    const QString path = touch("early.zip");
    d.requestOpen(path, false);
    QVERIFY(d.controller);
    QVERIFY(d.pending.isEmpty());
    QVERIFY(settle(*d.controller));
    QCOMPARE(d.controller->session->archive.path, path);
  }

  void recentsMenu() {
    AppDelegate d;
    d.ensureController();
    QCOMPARE(d.recentMenu->actions().size(), 1);
    QCOMPARE(d.recentMenu->actions().first()->text(), QString("暂无记录"));
    QVERIFY(!d.recentMenu->actions().first()->isEnabled());
    const QString path = touch("recent.zip");
    d.requestOpen(path, false);
    QVERIFY(settle(*d.controller));
    QCOMPARE(d.recentMenu->actions().size(), 1);
    QAction* item = d.recentMenu->actions().first();
    QCOMPARE(item->text(), QString("recent.zip"));
    QCOMPARE(item->toolTip(), path);
    // Choosing the open archive again does not reload it; a deleted one says so and, when the
    // user agrees, leaves the list.
    const int calls = listCalls();
    item->trigger();
    QCOMPARE(listCalls(), calls);
    Recents::add(dir.filePath("deleted.zip"));
    d.refreshRecentMenu();
    QStringList asked;
    d.controller->missingPrompt = [&](const QString& p) {
      asked << p;
      return true;
    };
    d.recentMenu->actions().first()->trigger();
    QCOMPARE(listCalls(), calls);
    QCOMPARE(asked, QStringList{dir.filePath("deleted.zip")});
    QCOMPARE(d.controller->statusText(), QString("压缩包已不存在"));
    QCOMPARE(d.recentMenu->actions().size(), 1);
    QCOMPARE(Recents::all(), QStringList{path});
    d.clearRecents();
    QCOMPARE(d.recentMenu->actions().first()->text(), QString("暂无记录"));
  }

  void menuFollowsTheWindowState() {
    AppDelegate d;
    d.ensureController();
    QAction* close = nullptr;
    QAction* open = nullptr;
    for (QAction* a : d.controller->win->menuBar()->actions())
      for (QAction* item : a->menu() ? a->menu()->actions() : QList<QAction*>{}) {
        if (item->text() == "关闭压缩包(&C)") close = item;
        if (item->text() == "打开压缩包(&O)…") open = item;
      }
    QVERIFY(close && open);
    QCOMPARE(close->shortcut(), QKeySequence("Ctrl+W"));
    QVERIFY(!close->isEnabled());
    QVERIFY(open->isEnabled());
    d.requestOpen(touch("m.zip"), false);
    QVERIFY(settle(*d.controller));
    QVERIFY(close->isEnabled());
  }

  // An archive handed over while a sheet is open waits: the sheet still extracts the archive it
  // was opened for, and the new one opens once the window is free.
  void handOverWaitsForTheOpenSheet() {
    AppDelegate d;
    d.ensureController();
    MainController* c = d.controller;
    const QString first = touch("sample.zip"), second = touch("gbk.zip");
    d.requestOpen(first, false);
    QVERIFY(settle(*c));
    fake::set("extract", R"({"ok":true,"files":1,"bytes":1,"warnings":[]})");
    c->extractAction();
    auto* sheet = qobject_cast<ExtractSheet*>(FormSheet::aliveSheets().value(0));
    QVERIFY(sheet);
    QVERIFY(c->isEngaged());
    d.requestOpen(second, false);
    QCOMPARE(d.waiting, QStringList{second});
    d.openWaiting();  // what the wait timer runs, however late it fires
    QCoreApplication::processEvents();
    QCOMPARE(c->session->archive.path, first);  // nothing swapped under the sheet
    QCOMPARE(d.waiting, QStringList{second});
    sheet->destField->setText(dir.filePath("out"));
    sheet->openAfterCheck->setChecked(false);
    sheet->confirm();
    QVERIFY(settle(*c));
    QJsonObject extract;
    for (const QByteArray& r : fake::requests())
      if (QJsonDocument::fromJson(r).object().contains("overwrite")) extract = QJsonDocument::fromJson(r).object();
    QCOMPARE(extract.value("path").toString(), first);
    QTRY_COMPARE_WITH_TIMEOUT(c->session->archive.path, second, 5000);
  }

  void secondLaunchHandsItsPathsOver() {
    AppDelegate d;
    QVERIFY(d.listen());
    d.ensureController();
    const QString path = touch("handed.zip");
    QVERIFY(AppDelegate::handOff({path}));
    QTRY_COMPARE_WITH_TIMEOUT(d.controller->session->archive.path, path, 5000);
  }
};

QTEST_MAIN(ShellTest)
#include "shell_test.moc"
