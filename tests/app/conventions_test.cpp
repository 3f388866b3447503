// Everyday desktop conventions of the window: quitting during an operation, keys, sorting, search
// results with their folders, warnings on demand, vanished archives, the open panel's kinds, a
// folder offered for compression, the safe clash answer, progress with speed and time left, Qt's
// Chinese texts, the icon, PDF previews, drags that end in the window, the file-manager commands.
#include <QAction>
#include <QCheckBox>
#include <QFileDialog>
#include <QTreeView>
#include <QHeaderView>
#include <QImageReader>
#include <QKeySequence>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QSet>
#include <QMessageBox>
#include <QPdfDocument>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <thread>

#include "app_delegate.h"
#include "background_work.h"
#include "create_sheet.h"
#include "drag_out.h"
#include "drop_view.h"
#include "file_manager_mode.h"
#include "preview_window.h"
#include "progress_text.h"
#include "views.h"
#include "window_support.h"

using namespace support;

class ConventionsTest : public QObject {
  Q_OBJECT
  QTemporaryDir dir;
  std::unique_ptr<MainController> c;

  QString touch(const QString& name, const QByteArray& data = {}) {
    const QString path = dir.filePath(name);
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(data);
    return path;
  }

  void key(QWidget* w, int k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QTest::keyClick(w, Qt::Key(k), m);
    QCoreApplication::processEvents();
  }

 private slots:
  void initTestCase() { isolateSettings(dir.path(), "conventions"); }
  void init() {
    c = openWindow();
    QVERIFY(QTest::qWaitForWindowExposed(c->win));
  }
  void cleanup() { closeWindow(c); }

  // Closing the window during an operation asks first; "继续" keeps it running, "取消操作并退出"
  // cancels it and waits for its end, so nothing keeps working after the window is gone.
  void quittingDuringAnOperationAsks() {
    fake::set("list", listing({"a.txt"}));
    QVERIFY(open(*c, touch("q.zip")));
    fake::set("test", R"({"ok":false,"code":"cancelled","cancelled":true,"message":"已取消"})");
    fake::state().holdTest = true;
    c->testAction();
    QVERIFY(c->isBusy());
    int asked = 0;
    c->quitPrompt = [&] { return asked++ == 0 ? 0 : 1; };
    QVERIFY(!c->win->close());  // 继续
    QVERIFY(c->win->isVisible());
    QVERIFY(c->isBusy());
    // The engine notices the cancel a little later, while the window waits for it.
    std::thread([] {
      QThread::msleep(200);
      fake::state().holdTest = false;
    }).detach();
    QVERIFY(c->win->close());  // 取消操作并退出
    QCOMPARE(asked, 2);
    QCOMPARE(fake::state().cancels.load(), 1);
    QVERIFY(!c->isBusy());  // the worker was waited for and its end delivered
    QCOMPARE(Background::running().load(), 0);
    // Nothing running: no question.
    c->win->show();
    QVERIFY(c->win->close());
    QCOMPARE(asked, 2);
  }

  void keysMoveThroughFolders() {
    fake::set("list", listing({"docs/a/x.txt", "docs/b.txt", "top.txt"}));
    QVERIFY(open(*c, touch("k.zip")));
    tableOf(*c)->setFocus();
    tableOf(*c)->selectRow(0);  // docs
    key(tableOf(*c), Qt::Key_Return);
    QCOMPARE(c->session->archive.cwd, QString("docs"));
    key(tableOf(*c), Qt::Key_Backspace);
    QCOMPARE(c->session->archive.cwd, QString(""));
    key(tableOf(*c), Qt::Key_Left, Qt::AltModifier);
    QCOMPARE(c->session->archive.cwd, QString("docs"));
    key(tableOf(*c), Qt::Key_Right, Qt::AltModifier);
    QCOMPARE(c->session->archive.cwd, QString(""));
    c->navigate("docs/a", true);
    key(tableOf(*c), Qt::Key_Up, Qt::AltModifier);
    QCOMPARE(c->session->archive.cwd, QString("docs"));
    // Escape clears the search, from the field and from the list.
    searchFieldOf(*c)->setFocus();
    searchFieldOf(*c)->setText("x.txt");
    QCOMPARE(c->shown().size(), 1);
    key(searchFieldOf(*c), Qt::Key_Escape);
    QVERIFY(searchFieldOf(*c)->text().isEmpty());
    searchFieldOf(*c)->setText("x");
    tableOf(*c)->setFocus();
    key(tableOf(*c), Qt::Key_Escape);
    QVERIFY(searchFieldOf(*c)->text().isEmpty());
    // Ctrl+I shows the information from anywhere, the search field included; the field does not
    // swallow Ctrl+E or Ctrl+I.
    tableOf(*c)->selectRow(0);
    searchFieldOf(*c)->setFocus();
    key(searchFieldOf(*c), Qt::Key_I, Qt::ControlModifier);
    QVERIFY(!alerts().isEmpty());
    QCOMPARE(alerts().last().title, QString("简介"));
    QKeyEvent overrideE(QEvent::ShortcutOverride, Qt::Key_E, Qt::ControlModifier);
    QCoreApplication::sendEvent(searchFieldOf(*c), &overrideE);
    QVERIFY(!overrideE.isAccepted());
  }

  void menusHaveMnemonics() {
    AppDelegate d;
    d.ensureController();
    // The Linux menus, each item with a mnemonic of its own within its menu, and no application
    // menu with macOS commands (隐藏, 窗口 → 缩放, Ctrl+[ and Ctrl+]).
    QStringList titles;
    for (QAction* a : d.controller->win->menuBar()->actions()) titles << a->text();
    QCOMPARE(titles, (QStringList{"文件(&F)", "编辑(&E)", "查看(&V)", "帮助(&H)"}));
    for (QAction* a : d.controller->win->menuBar()->actions()) {
      QSet<QChar> keys;
      for (QAction* item : a->menu()->actions()) {
        if (item->isSeparator()) continue;
        const qsizetype amp = item->text().indexOf("(&");
        QVERIFY2(amp >= 0, qPrintable(item->text()));
        QVERIFY2(!keys.contains(item->text()[amp + 2]), qPrintable(item->text()));
        keys.insert(item->text()[amp + 2]);
        for (const char* mac : {"Ctrl+H", "Ctrl+[", "Ctrl+]"})
          QVERIFY2(item->shortcut() != QKeySequence(QString(mac)), qPrintable(item->text()));
      }
    }
    QAction* quit = nullptr;
    for (QAction* item : d.controller->win->menuBar()->actions().first()->menu()->actions())
      if (item->text() == "退出(&Q)") quit = item;
    QVERIFY(quit);
    QCOMPARE(quit->shortcut(), QKeySequence("Ctrl+Q"));
  }

  void headersSortAndSearchShowsFolders() {
    QJsonArray entries;
    const struct {
      const char* path;
      qint64 size, compressed, modified;
    } rows[] = {{"b.txt", 300, 100, 3}, {"A.txt", 100, 90, 1}, {"c.txt", 200, 20, 2}, {"dir/c.txt", 5, 5, 5}};
    for (int i = 0; i < 4; ++i)
      entries.append(QJsonObject{{"index", i}, {"path", rows[i].path}, {"name", QString(rows[i].path).section('/', -1)},
                                 {"is_dir", false}, {"size", rows[i].size}, {"compressed", rows[i].compressed},
                                 {"modified", rows[i].modified}, {"attrs", "A"}, {"encrypted", false}});
    fake::set("list", QJsonDocument(QJsonObject{{"ok", true}, {"format", "zip"}, {"entries", entries}}).toJson());
    QVERIFY(open(*c, touch("s.zip")));
    auto names = [&] {
      QStringList out;
      for (int r = 0; r < rowsOf(*c)->rowCount(); ++r) out << rowsOf(*c)->index(r, 0).data().toString();
      return out;
    };
    QCOMPARE(names(), (QStringList{"dir", "A.txt", "b.txt", "c.txt"}));
    const struct {
      int column;
      Qt::SortOrder order;
      QStringList expected;
    } cases[] = {{1, Qt::AscendingOrder, {"dir", "A.txt", "c.txt", "b.txt"}},
                 {1, Qt::DescendingOrder, {"dir", "b.txt", "c.txt", "A.txt"}},
                 {2, Qt::AscendingOrder, {"dir", "c.txt", "A.txt", "b.txt"}},
                 {3, Qt::AscendingOrder, {"dir", "c.txt", "b.txt", "A.txt"}},
                 {4, Qt::DescendingOrder, {"dir", "b.txt", "c.txt", "A.txt"}},
                 {0, Qt::DescendingOrder, {"dir", "c.txt", "b.txt", "A.txt"}}};
    for (const auto& k : cases) {
      tableOf(*c)->horizontalHeader()->setSortIndicator(k.column, k.order);
      QCOMPARE(names(), k.expected);
      QCOMPARE(tableOf(*c)->horizontalHeader()->sortIndicatorSection(), k.column);
    }
    // Search results name their folders.
    searchFieldOf(*c)->setText("c.txt");
    QCOMPARE(names().size(), 2);
    QVERIFY(names().contains("dir/c.txt"));
    QVERIFY(names().contains("c.txt"));
  }

  void warningsOnDemandAndVanishedArchives() {
    fake::set("list", listing({"a.txt", "../evil.txt"}));
    const QString path = touch("w.zip");
    QVERIFY(open(*c, path));
    QVERIFY(warningsButtonOf(*c)->isHidden());
    fake::set("test", R"({"ok":true,"files":1,"warnings":["../evil.txt：路径不安全，已跳过"]})");
    c->testAction();
    QVERIFY(settle(*c));
    QVERIFY(!warningsButtonOf(*c)->isHidden());
    QCOMPARE(warningsButtonOf(*c)->text(), QString("查看告警"));
    warningsButtonOf(*c)->click();
    QCOMPARE(alerts().last().message, QString("../evil.txt：路径不安全，已跳过"));
    // The archive is deleted; a refresh says so and offers to drop it from the recents.
    QFile::remove(path);
    QStringList asked;
    c->missingPrompt = [&](const QString& p) {
      asked << p;
      return true;
    };
    QVERIFY(Recents::all().contains(path));
    c->refreshAction();
    QCOMPARE(asked, QStringList{path});
    QCOMPARE(c->statusText(), QString("压缩包已不存在"));
    QVERIFY(!Recents::all().contains(path));
  }

  // The clash question counts only what extraction writes: an entry with ".." is skipped by the
  // engine and never raises it. Enter answers with the safe choice.
  void clashQuestionIsSafe() {
    const QString dest = dir.filePath("dest");
    QDir().mkpath(dest + "/sub");
    Archive a;
    a.path = "/x.zip";
    auto listing = std::make_shared<Listing>();
    for (const QString& p : {QString("../outside.txt"), QString("sub/in.txt"), QString("new.txt")}) {
      Entry e;
      e.index = listing->entries.size();
      e.path = p;
      listing->entries << e;
    }
    a.listing = listing;
    QCOMPARE(MainController::clashesAt(a, std::nullopt, dest), QStringList{"sub"});
    QCOMPARE(topLevelName("../outside.txt"), QString());
    QCOMPARE(topLevelName("./a/b"), QString("a"));
    std::optional<QString> answer = QString("unset");
    MainController::askClash(c->win, {"sub"}, [&](std::optional<QString> p) { answer = p; });
    QMessageBox* box = c->win->findChild<QMessageBox*>();
    QVERIFY(box);
    QCOMPARE(box->defaultButton()->text(), QString("保留两者"));
    box->defaultButton()->click();
    QCOMPARE(answer, std::optional<QString>("rename"));
  }

  void openPanelAndFolders() {
    for (const char* ext : {"tbz2", "tbz", "txz", "tzst", "cbz", "cbr", "001", "exe"})
      QVERIFY2(openableExtensions().contains(ext), ext);
    QVERIFY(UI::fromExtensions(openableExtensions()).first().contains("*.tbz2"));
    // A folder handed to the window is offered for compression, beside itself.
    const QString folder = dir.filePath("photos");
    QDir().mkpath(folder);
    c->loadArchive(folder);
    QVERIFY(!c->isBusy());
    auto* sheet = qobject_cast<CreateSheet*>(FormSheet::aliveSheets().value(0));
    QVERIFY(sheet);
    QCOMPARE(sheet->sources, QStringList{folder});
    QCOMPARE(sheet->outField->text(), dir.filePath("photos.zip"));
    sheet->finish(false);
    QVERIFY(alerts().isEmpty());
  }

  void progressShowsSpeedAndTimeLeft() {
    ProgressMeter meter;
    meter.sample(0, 0);
    QCOMPARE(meter.line(0, 0, 1000), QString("0%"));  // no speed before a second has passed
    meter.sample(100 * 1024 * 1024, 1000);
    meter.sample(170 * 1024 * 1024, 2000);  // 85 MB/s over the last two seconds
    QCOMPARE(speedText(meter.bytesPerSecond()), QString("85.0 MB/s"));
    const qint64 total = 170LL * 1024 * 1024 + 85LL * 1024 * 1024 * 12;
    QCOMPARE(meter.line(42, 170LL * 1024 * 1024, total), QString("42%  ·  85.0 MB/s  ·  剩余约 12 秒"));
    QCOMPARE(remainingText(125), QString("剩余约 2 分钟"));
    QCOMPARE(remainingText(3 * 3600 + 5 * 60), QString("剩余约 3 小时 5 分钟"));
    // Old readings leave the window, so the speed follows what happens now.
    meter.sample(171 * 1024 * 1024, 6000);
    meter.sample(172 * 1024 * 1024, 7000);
    QVERIFY(meter.bytesPerSecond() < 2.0 * 1024 * 1024);
  }

  // The file dialogs name folders and file types in Chinese.
  void fileDialogTypesAreChinese() {
    QVERIFY(UI::installChineseTranslations());
    QDir(dir.path()).mkpath("pick/sub");
    touch("pick/notes.txt", "x");
    std::unique_ptr<QFileDialog> panel(UI::fileDialog(nullptr, "选择", dir.filePath("pick")));
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setViewMode(QFileDialog::Detail);
    panel->show();
    auto* view = panel->findChild<QTreeView*>("treeView");
    QVERIFY(view);
    QAbstractItemModel* model = view->model();
    QVERIFY(QTest::qWaitFor([&] { return model->rowCount(view->rootIndex()) >= 2; }));
    QTest::qWait(200);
    QMap<QString, QString> types;
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row)
      types.insert(model->index(row, 0, view->rootIndex()).data().toString(),
                   model->index(row, 2, view->rootIndex()).data().toString());
    QCOMPARE(types.value("sub"), QString("文件夹"));
    QCOMPARE(types.value("notes.txt"), QString("纯文本文档"));
  }

  void chineseQtTextsIconAndPdf() {
    QVERIFY(UI::installChineseTranslations());
    QCOMPARE(QKeySequence(Qt::Key_Space).toString(QKeySequence::NativeText), QString("空格"));
    QCOMPARE(QCoreApplication::translate("QLineEdit", "&Copy"), QString("复制(&C)"));
    // The built-in icon draws (Qt's SVG plugin is present and the resources are registered).
    QVERIFY(QImageReader::supportedImageFormats().contains("svg"));
    QVERIFY(!QIcon(UI::appIcon()).pixmap(64, 64).isNull());
    // A PDF preview shows pages, not a hex dump.
    QByteArray pdf = "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                     "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                     "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\n";
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 4\n0000000000 65535 f \n";
    for (const char* mark : {"1 0 obj", "2 0 obj", "3 0 obj"})
      pdf += QByteArray::number(pdf.indexOf(mark)).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer<</Size 4/Root 1 0 R>>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    PreviewWindow window;
    window.setItems({QUrl::fromLocalFile(touch("doc.pdf", pdf))});
    QCOMPARE(window.mode(), QString("pdf"));
    window.setItems({QUrl::fromLocalFile(touch("fake.pdf", "%PDF-broken"))});
    QVERIFY(window.mode() != QString("pdf"));
  }

  // Rows dragged out of the window and dropped back on it do nothing: no extraction, no archive
  // replaced by an inner one.
  void dragEndingInTheWindowDoesNothing() {
    fake::set("list", listing({"inner.zip"}));
    const QString path = touch("outer.zip");
    QVERIFY(open(*c, path));
    int extractions = 0;
    fake::state().onExtract = [&](const QByteArray&) { ++extractions; };
    PromiseMimeData data({Promise::make(c->session->archive, c->session->archive.listing->entries[0])});
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(filesBoxOf(*c), &enter);
    QVERIFY(!enter.isAccepted());
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(filesBoxOf(*c), &drop);
    QVERIFY(settle(*c));
    QCOMPARE(extractions, 0);
    QCOMPARE(c->session->archive.path, path);
  }

  void fileManagerCommandLines() {
    QString error;
    auto here = parseShellCommand({"--extract-here", "a.zip", "/b/c.7z"});
    QVERIFY(here);
    QCOMPARE(here->kind, ShellCommand::Kind::extractHere);
    QCOMPARE(here->files, (QStringList{QDir::current().absoluteFilePath("a.zip"), "/b/c.7z"}));
    auto to = parseShellCommand({"--extract-to", "/out", "/b/c.7z"});
    QVERIFY(to);
    QCOMPARE(to->dir, QString("/out"));
    QCOMPARE(to->files, QStringList{"/b/c.7z"});
    auto chosen = parseShellCommand({"--extract-choose", "/b/c.7z", "/b/d.zip"});
    QVERIFY(chosen && chosen->chooseDir);
    QCOMPARE(chosen->kind, ShellCommand::Kind::extractTo);
    QCOMPARE(chosen->files, (QStringList{"/b/c.7z", "/b/d.zip"}));
    QVERIFY(!to->chooseDir);
    QCOMPARE(parseShellCommand({"--compress", "/d"})->kind, ShellCommand::Kind::compress);
    QVERIFY(!parseShellCommand({"/a.zip"}, &error) && error.isEmpty());  // the window
    QVERIFY(!parseShellCommand({"--extract-to", "/out"}, &error));
    QVERIFY(!error.isEmpty());
  }
};

QTEST_MAIN(ConventionsTest)
#include "conventions_test.moc"
