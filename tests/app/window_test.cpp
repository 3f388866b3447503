// The main window over the fake engine: loading, browsing, history, search, selection, toolbar
// state, path bar, drop acceptance, and the closing of an archive.
#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMimeData>
#include <QProgressBar>
#include <QTableView>
#include <QToolButton>
#include <QTreeView>

#include "drop_view.h"
#include "views.h"
#include "widgets.h"
#include "extract_sheet.h"
#include "window_support.h"

using namespace support;

class WindowTest : public QObject {
  Q_OBJECT
  QTemporaryDir dir;
  std::unique_ptr<MainController> c;

  QString touch(const QString& name) {
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    return path;
  }

  const QStringList tree{"docs/", "docs/readme.md", "docs/a/", "docs/a/b/", "docs/a/b/deep.txt",
                         "z/", "z/x.txt", "a.txt", "B.txt", "Docs.md"};

  QStringList pathBarChips() const {
    QStringList out;
    for (QObject* child : pathBarOf(*c)->children()) {
      if (auto* button = qobject_cast<QToolButton*>(child); button && !button->property("vxPath").isNull()) {
        if (!button->isHidden()) out << button->text() + "=" + button->property("vxPath").toString();
      }
    }
    return out;
  }

 private slots:
  void initTestCase() { isolateSettings(dir.path(), "window"); }

  void init() {
    fake::install();
    alerts().clear();
    QSettings().clear();
    c = std::make_unique<MainController>();
    c->win->show();
  }

  void cleanup() {
    settle(*c);
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    c.reset();
  }

  // A search typed for one archive does not hide the entries of the next one opened.
  void searchEndsWithItsArchive() {
    fake::set("list", listing(tree));
    QVERIFY(open(*c, touch("first.zip")));
    searchFieldOf(*c)->setText("deep");
    QCOMPARE(shownPaths(*c), QStringList{"docs/a/b/deep.txt"});
    fake::set("list", listing({"one.txt", "two.txt"}));
    QVERIFY(open(*c, touch("second.zip")));
    QVERIFY(searchFieldOf(*c)->text().isEmpty());
    QCOMPARE(shownPaths(*c), (QStringList{"one.txt", "two.txt"}));
  }

  // Folder rows add up their files; an entry that grew shows its real ratio; one inside a solid
  // block has no packed size of its own.
  // Names that climb out of the archive are no folders of it: no ".." row, no ".." in the tree.
  void noParentFolderRow() {
    fake::set("list", listing({"../evil.txt", "docs/../../up.txt", "a.txt", "./b.txt"}));
    QVERIFY(open(*c, touch("dots.zip")));
    QCOMPARE(shownPaths(*c), (QStringList{"a.txt", "./b.txt", "../evil.txt", "docs/../../up.txt"}));
    QVERIFY(!c->session->folder(".."));
    QVERIFY(!c->session->folder("docs/.."));
  }

  void sizeColumns() {
    QJsonArray entries;
    auto add = [&](const QString& path, qint64 size, qint64 packed) {
      entries.append(QJsonObject{{"index", entries.size()}, {"path", path}, {"name", path.section('/', -1)},
                                 {"is_dir", false}, {"size", size}, {"compressed", packed}, {"modified", 1700000000},
                                 {"attrs", "A"}, {"encrypted", false}});
    };
    add("docs/grew.bin", 100, 120);
    add("docs/deep/solid.txt", 2000, 0);
    add("top.txt", 10, 5);
    fake::set("list", QJsonDocument(QJsonObject{{"ok", true}, {"format", "7z"}, {"entries", entries}, {"total_size", 2110}})
                          .toJson(QJsonDocument::Compact));
    QVERIFY(open(*c, touch("cols.7z")));
    auto cells = [&](const QString& path) {
      QStringList out;
      for (int row = 0; row < c->shown().size(); ++row)
        if (c->shown()[row].path == path)
          for (int column = 1; column <= 3; ++column) out << rowsOf(*c)->index(row, column).data().toString();
      return out;
    };
    QCOMPARE(cells("docs"), (QStringList{UI::fmtSize(2100), "—", "—"}));
    c->navigate("docs", true);
    QCOMPARE(cells("docs/grew.bin"), (QStringList{UI::fmtSize(100), UI::fmtSize(120), "120%"}));
    QCOMPARE(cells("docs/deep"), (QStringList{UI::fmtSize(2000), "—", "—"}));
    c->navigate("docs/deep", true);
    QCOMPARE(cells("docs/deep/solid.txt"), (QStringList{UI::fmtSize(2000), "—", "—"}));
  }

  void startsEmpty() {
    QCOMPARE(c->statusText(), QString("就绪"));
    QVERIFY(emptyBoxOf(*c)->isVisible());
    QVERIFY(tableOf(*c)->isHidden());
    QVERIFY(gridOf(*c)->isHidden());
    QCOMPARE(c->win->windowTitle(), QString("vellox"));
    QCOMPARE(countLabelOf(*c)->text(), QString());
    for (const QString& id : {MainController::vxExtract, MainController::vxTest, MainController::vxUp,
                              MainController::vxBack})
      QVERIFY2(!c->toolbarAction(id)->isEnabled(), qPrintable(id));
    QVERIFY(c->toolbarAction(MainController::vxOpen)->isEnabled());
    QVERIFY(c->toolbarAction(MainController::vxCreate)->isEnabled());
    QVERIFY(!c->validateMenuItem("closeArchive"));
    QVERIFY(c->validateMenuItem("openArchive"));
  }

  void loadsAndShowsFolderOrder() {
    fake::set("list", listing(tree));
    const QString path = touch("nested.zip");
    QVERIFY(open(*c, path));
    QCOMPARE(c->win->windowTitle(), QString("nested.zip"));
    QCOMPARE(c->statusText(), QString("已打开 · 10 项 · %1 · ZIP").arg(UI::fmtSize(100 * (2 + 5 + 7 + 8 + 9 + 10))));
    // Folders first, then files, each group case-insensitively.
    QCOMPARE(shownPaths(*c), (QStringList{"docs", "z", "a.txt", "B.txt", "Docs.md"}));
    QVERIFY(c->shown()[0].index < 0);
    QVERIFY(emptyBoxOf(*c)->isHidden());
    QVERIFY(tableOf(*c)->isVisible());
    QCOMPARE(countLabelOf(*c)->text(), QString("共 5 项"));
    QCOMPARE(Recents::all().first(), path);
    QVERIFY(c->toolbarAction(MainController::vxExtract)->isEnabled());
    QVERIFY(!c->toolbarAction(MainController::vxUp)->isEnabled());
    // The listing went out without a password and with the automatic charset.
    const QJsonObject request = QJsonDocument::fromJson(fake::requests().last()).object();
    QVERIFY(request.value("password").isNull());
    QCOMPARE(request.value("charset").toString(), QString("auto"));
  }

  void missingTotalAndEntries() {
    fake::set("list", R"({"ok":true,"format":"tar.gz"})");
    QVERIFY(open(*c, touch("empty.tgz")));
    QCOMPARE(c->statusText(), QString("已打开 · 0 项 · 0 B · TAR.GZ"));
    QVERIFY(c->shown().isEmpty());
    QCOMPARE(sidebarOf(*c)->rowCount(sidebarOf(*c)->index(0, 0)), 0);
  }

  void failedLoadKeepsThePreviousArchive() {
    fake::set("list", listing(tree));
    const QString first = touch("first.zip");
    QVERIFY(open(*c, first));
    fake::set("list", R"({"ok":false,"code":"corrupt","message":"归档已损坏：坏了"})");
    c->loadArchive(touch("broken.zip"));
    QVERIFY(settle(*c));
    QCOMPARE(c->statusText(), QString("打开失败"));
    QCOMPARE(alerts().size(), 1);
    QCOMPARE(alerts().last().title, QString("无法打开压缩包"));
    QCOMPARE(alerts().last().message, QString("归档已损坏：坏了"));
    QCOMPARE(c->session->archive.path, first);
    fake::set("list", R"({"ok":false})");
    c->loadArchive(touch("nomessage.zip"));
    QVERIFY(settle(*c));
    QCOMPARE(alerts().last().message, QString("未知错误"));
  }

  void passwordPromptAndRetry_data() {
    QTest::addColumn<QString>("firstCode");
    QTest::addColumn<bool>("typeRight");
    QTest::addColumn<bool>("opens");
    QTest::newRow("required, right password") << "password_required" << true << true;
    QTest::newRow("required, cancelled") << "password_required" << false << false;
    QTest::newRow("wrong, cancelled: listed again without") << "wrong_password" << false << true;
  }

  void passwordPromptAndRetry() {
    QFETCH(QString, firstCode);
    QFETCH(bool, typeRight);
    QFETCH(bool, opens);
    const QByteArray ok = listing({"secret.txt"}, "7z", -1, true);
    const QByteArray fail = QJsonDocument(QJsonObject{{"ok", false}, {"code", firstCode}, {"message", "需要密码"}})
                                .toJson(QJsonDocument::Compact);
    fake::state().listFor = [=](const QByteArray& request) {
      const QJsonValue pw = QJsonDocument::fromJson(request).object().value("password");
      if (firstCode == "wrong_password") return pw.isNull() ? ok : fail;
      return pw.toString() == "s3cret" ? ok : fail;
    };
    const QString path = touch("locked.7z");
    // Listing the open archive again with a password that no longer fits makes the first listing wrong.
    if (firstCode == "wrong_password") {
      c->session->archive.path = path;
      c->session->archive.password = QString("stale");
    }
    QList<bool> asked;
    c->passwordPrompt = [&](bool wrong) -> std::optional<QString> {
      asked << wrong;
      if (typeRight) return QString("s3cret");
      return std::nullopt;
    };
    c->loadArchive(path);
    QVERIFY(settle(*c));
    QCOMPARE(asked, QList<bool>{firstCode == "wrong_password"});
    QCOMPARE(c->session->archive.isOpen(), opens);
    if (typeRight) QCOMPARE(c->session->archive.password, std::optional<QString>("s3cret"));
    if (!opens) {
      QCOMPARE(c->statusText(), QString("打开失败"));
      QCOMPARE(alerts().last().message, QString("需要密码"));
    }
  }

  void passwordTriesWhileOpening_data() {
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<bool>("opens");
    QTest::newRow("right at the third try") << QStringList{"a", "b", "s3cret"} << true;
    QTest::newRow("wrong three times") << QStringList{"a", "b", "c", "s3cret"} << false;
  }

  void passwordTriesWhileOpening() {
    QFETCH(QStringList, typed);
    QFETCH(bool, opens);
    const QByteArray ok = listing({"secret.txt"}, "7z", -1, true);
    fake::state().listFor = [=](const QByteArray& request) -> QByteArray {
      const QJsonValue pw = QJsonDocument::fromJson(request).object().value("password");
      if (pw.toString() == "s3cret") return ok;
      return pw.isNull() ? R"({"ok":false,"code":"password_required","message":"需要密码"})"
                         : R"({"ok":false,"code":"wrong_password","message":"密码错误"})";
    };
    QList<bool> asked;
    c->passwordPrompt = [&](bool wrong) -> std::optional<QString> {
      asked << wrong;
      return typed.value(asked.size() - 1);
    };
    c->loadArchive(touch("names.7z"));
    QVERIFY(settle(*c));
    QCOMPARE(asked, (QList<bool>{false, true, true}));
    QCOMPARE(c->session->isOpen(), opens);
    if (!opens) QCOMPARE(alerts().last().message, QString("密码错误"));
  }

  void passwordBelongsToItsArchive() {
    // The first archive is opened with a typed password.
    fake::state().listFor = [](const QByteArray& request) -> QByteArray {
      const QJsonObject o = QJsonDocument::fromJson(request).object();
      if (o.value("path").toString().endsWith("first.7z") && o.value("password").toString() != "old")
        return R"({"ok":false,"code":"password_required","message":"需要密码"})";
      return listing({"x.txt"});
    };
    c->passwordPrompt = [](bool) -> std::optional<QString> { return QString("old"); };
    QVERIFY(open(*c, touch("first.7z")));
    QCOMPARE(c->session->archive.password, std::optional<QString>("old"));
    // Another archive is listed without it, and its sheets never see it.
    QVERIFY(open(*c, touch("next.zip")));
    QVERIFY(QJsonDocument::fromJson(fake::requests().last()).object().value("password").isNull());
    QVERIFY(!c->session->archive.password);
    QVERIFY(!c->session->passwordFor(dir.filePath("first.7z")));
    c->extractAction();
    auto* sheet = qobject_cast<ExtractSheet*>(FormSheet::aliveSheets().value(0));
    QVERIFY(sheet);
    QVERIFY(sheet->passwordField->text().isEmpty());
    sheet->finish(false);
    c->closeArchive();
    QVERIFY(!c->session->archive.password);
  }

  void busyRefusesLoadsAndCloses() {
    fake::set("list", listing(tree));
    const QString first = touch("first.zip");
    QVERIFY(open(*c, first));
    fake::state().holdTest = true;
    fake::set("test", R"({"ok":true,"files":1,"warnings":[]})");
    c->testAction();
    QVERIFY(c->isBusy());
    for (const QString& id : {MainController::vxOpen, MainController::vxCreate, MainController::vxExtract,
                              MainController::vxTest})
      QVERIFY(!c->toolbarAction(id)->isEnabled());
    QVERIFY(!c->validateMenuItem("closeArchive"));
    QVERIFY(!c->validateMenuItem("createAction"));
    const int before = fake::requests().size();
    c->loadArchive(touch("second.zip"));
    c->closeArchive();
    QCOMPARE(fake::requests().size(), before);
    QCOMPARE(c->session->archive.path, first);
    // Drops are refused while busy.
    QVERIFY(!c->acceptDrop({QUrl::fromLocalFile(first)}));
    fake::state().holdTest = false;
    QVERIFY(settle(*c));
    c->closeArchive();
    QVERIFY(!c->session->archive.isOpen());
  }

  void navigationAndHistory() {
    fake::set("list", listing(tree));
    QVERIFY(open(*c, touch("nested.zip")));
    c->navigate("docs", true);
    QCOMPARE(shownPaths(*c), (QStringList{"docs/a", "docs/readme.md"}));
    c->navigate("docs/a/b", true);
    QCOMPARE(c->session->navStack, (QStringList{"", "docs"}));
    QVERIFY(c->toolbarAction(MainController::vxUp)->isEnabled());
    QVERIFY(c->toolbarAction(MainController::vxBack)->isEnabled());
    // The path bar: archive chip, then one chip per folder with its accumulated path.
    QCOMPARE(pathBarChips(), (QStringList{"nested.zip=", "docs=docs", "a=docs/a", "b=docs/a/b"}));
    c->chipClicked("docs/a");
    QCOMPARE(c->session->archive.cwd, QString("docs/a"));
    QCOMPARE(c->session->navStack.last(), QString("docs/a/b"));
    c->navigate("docs/a", true);  // the current folder adds no history
    QCOMPARE(c->session->navStack.size(), 3);
    c->goBack();
    QCOMPARE(c->session->archive.cwd, QString("docs/a/b"));
    QCOMPARE(c->session->navForward, QStringList{"docs/a"});
    const QStringList back = c->session->navStack, forward = c->session->navForward;
    c->goForward();
    c->goBack();
    QCOMPARE(c->session->navStack, back);
    QCOMPARE(c->session->navForward, forward);
    c->goUp();
    QCOMPARE(c->session->archive.cwd, QString("docs/a"));
    QVERIFY(c->session->navForward.isEmpty());
    c->session->navStack.clear();
    c->goBack();  // nothing to go back to
    QCOMPARE(c->session->archive.cwd, QString("docs/a"));
    // The sidebar follows the current folder.
    QCOMPARE(outlineOf(*c)->currentIndex().data(EntryPathRole).toString(), QString("docs/a"));
    // Choosing "ROOT" at the top level pushes nothing.
    c->navigate("", false);
    const int depth = c->session->navStack.size();
    outlineOf(*c)->selectionModel()->setCurrentIndex(sidebarOf(*c)->index(0, 0), QItemSelectionModel::ClearAndSelect);
    QCOMPARE(c->session->navStack.size(), depth);
    // A sidebar click on a folder navigates with history.
    const QModelIndex z = sidebarOf(*c)->index(1, 0, sidebarOf(*c)->index(0, 0));
    QCOMPARE(z.data().toString(), QString("z"));
    outlineOf(*c)->selectionModel()->setCurrentIndex(z, QItemSelectionModel::ClearAndSelect);
    QCOMPARE(c->session->archive.cwd, QString("z"));
    QCOMPARE(c->session->navStack.last(), QString(""));
  }

  void search() {
    fake::set("list", listing(tree));
    QVERIFY(open(*c, touch("nested.zip")));
    c->navigate("z", true);
    searchFieldOf(*c)->setText("  DOC\t");
    QCOMPARE(shownPaths(*c), (QStringList{"docs", "docs/readme.md", "docs/a", "docs/a/b", "docs/a/b/deep.txt",
                                          "Docs.md"}));
    QVERIFY(c->shown()[0].index >= 0);  // the engine's own folder records, no made-up rows
    searchFieldOf(*c)->setText("   ");
    QCOMPARE(shownPaths(*c), QStringList{"z/x.txt"});
  }

  void selection() {
    fake::set("list", listing(tree));
    QVERIFY(open(*c, touch("nested.zip")));
    QCOMPARE(c->selectedIndices(false), std::nullopt);
    c->navigate("docs", true);
    tableOf(*c)->selectRow(0);  // the folder row docs/a is made up from the tree (index -1)
    QCOMPARE(c->selectedEntries().first().path, QString("docs/a"));
    QCOMPARE(c->selectedIndices(false), std::optional<QList<qint64>>(QList<qint64>{}));
    QCOMPARE(c->selectedIndices(true), std::optional<QList<qint64>>(QList<qint64>{3, 4}));
    QCOMPARE(countLabelOf(*c)->text(), QString("已选 1 项 · %1").arg(UI::fmtSize(500)));
    c->selectAllRows();
    QCOMPARE(c->activeRows(), (QList<int>{0, 1}));
    QCOMPARE(countLabelOf(*c)->text(), QString("已选 2 项 · %1").arg(UI::fmtSize(700)));
    // Switching views keeps the rows and clears the selection.
    const QStringList before = shownPaths(*c);
    c->setViewMode(true);
    QVERIFY(gridOf(*c)->isVisible());
    QVERIFY(tableOf(*c)->isHidden());
    QCOMPARE(shownPaths(*c), before);
    QVERIFY(c->activeRows().isEmpty());
    QCOMPARE(countLabelOf(*c)->text(), QString("共 2 项"));
    c->selectAllRows();
    QCOMPARE(c->activeRows(), (QList<int>{0, 1}));
    QVERIFY(QSettings().value("vxViewGrid").toBool());
    c->setViewMode(false);
    QVERIFY(!QSettings().value("vxViewGrid").toBool());
    QVERIFY(c->activeRows().isEmpty());
  }

  void closeReturnsToTheEmptyWindow() {
    fake::set("list", listing(tree));
    QVERIFY(open(*c, touch("nested.zip")));
    c->navigate("docs", true);
    QSignalSpy recents(c.get(), &MainController::recentsChanged);
    c->closeArchive();
    QCOMPARE(c->win->windowTitle(), QString("vellox"));
    QCOMPARE(c->statusText(), QString("就绪"));
    QCOMPARE(countLabelOf(*c)->text(), QString());
    QVERIFY(emptyBoxOf(*c)->isVisible());
    QVERIFY(c->shown().isEmpty() && c->session->navStack.isEmpty() && c->session->navForward.isEmpty());
    QCOMPARE(pathBarChips(), QStringList{"未打开压缩包="});
    QCOMPARE(recents.size(), 1);
  }

  void spaceKeyPreviewsOnlyFromTheViews() {
    fake::set("list", listing(tree));
    QVERIFY(open(*c, touch("nested.zip")));
    QKeyEvent withCtrl(QEvent::KeyPress, Qt::Key_Space, Qt::ControlModifier, " ");
    QVERIFY(!c->eventFilter(tableOf(*c), &withCtrl));
    QKeyEvent plain(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QVERIFY(!c->eventFilter(searchFieldOf(*c), &plain));
    QVERIFY(c->eventFilter(tableOf(*c), &plain));
  }

  void toolbarCustomisation() {
    QVERIFY(!c->toolbarItems().contains(MainController::vxForward));
    c->setToolbarItems(MainController::defaultToolbarItems() + QStringList{MainController::vxForward, "bogus"});
    QVERIFY(c->toolbarItems().contains(MainController::vxForward));
    QVERIFY(!c->toolbarItems().contains("bogus"));
    fake::set("list", listing(tree));
    QVERIFY(open(*c, touch("nested.zip")));
    c->navigate("docs", true);
    c->goBack();
    QVERIFY(c->toolbarAction(MainController::vxForward)->isEnabled());
    // Without the search item, focusing search does nothing.
    c->setToolbarItems({MainController::vxOpen});
    tableOf(*c)->setFocus();
    c->focusSearch();
    QVERIFY(!searchFieldOf(*c)->hasFocus());
    QVERIFY(searchFieldOf(*c)->isHidden());
  }

  void dropAcceptance() {
    const QString text = touch("notes.txt");
    const QString upper = touch("photos.ZIP");
    const QString volume = touch("backup.7z.001");
    const auto url = [](const QString& p) { return QUrl::fromLocalFile(p); };
    QCOMPARE(MainController::dropCandidate({url(text), url(upper)}), std::optional<QUrl>(url(upper)));
    QCOMPARE(MainController::dropCandidate({url(volume)}), std::optional<QUrl>(url(volume)));
    QCOMPARE(MainController::dropCandidate({url(dir.path()), url(text)}), std::optional<QUrl>(url(dir.path())));
    QCOMPARE(MainController::dropCandidate({}), std::nullopt);
    QVERIFY(c->acceptDrop({url(text)}));  // exists, so accepted; opening it fails later
    QVERIFY(!c->acceptDrop({}));
    QVERIFY(!c->acceptDrop({url(dir.filePath("gone.zip"))}));

    // Through the view: the ring shows for an acceptable drag, and the drop opens the archive.
    fake::set("list", listing({"a.txt"}));
    QMimeData data;
    data.setUrls({url(text), url(upper)});
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(filesBoxOf(*c), &enter);
    QVERIFY(enter.isAccepted());
    QVERIFY(filesBoxOf(*c)->ringShown());
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(filesBoxOf(*c), &drop);
    QVERIFY(!filesBoxOf(*c)->ringShown());
    QVERIFY(settle(*c));
    QCOMPARE(c->session->archive.path, upper);

    QMimeData gone;
    gone.setUrls({url(dir.filePath("deleted.zip"))});
    QDragEnterEvent refused(QPoint(50, 50), Qt::CopyAction, &gone, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(filesBoxOf(*c), &refused);
    QVERIFY(!refused.isAccepted());
    QVERIFY(!filesBoxOf(*c)->ringShown());
  }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
