// Changing the open archive from the window: the update requests that adding, deleting and renaming
// send, their questions, the password retry, the selection after the new listing, and the commands
// greyed out for archives that cannot change.
#include <QAction>
#include <QLineEdit>
#include <QMainWindow>
#include <QMimeData>
#include <QTableView>

#include "drop_view.h"
#include "json_read.h"
#include "views.h"
#include "window_support.h"

using namespace support;

// Drives a MainController window against a scripted engine to check how adding, deleting and
// renaming become update requests. Each test gives the engine the listing to show and the update
// answer to return. It then acts through prompts replaced by lambdas, key presses or direct model
// edits, waits with settle, and reads back the recorded requests through updates() along with the
// window's status, selection and alerts. The six-record tree fixes entry indices 0 to 5, which the
// expected requests name. Two tests use the real engine to show the requests are accepted, and the
// last checks that read-only formats and running operations grey the editing commands.
class EditingTest : public QObject {
  Q_OBJECT
  QTemporaryDir dir;
  // Recreated in init for every test function and every data row, so prompts set on it never carry
  // over to the next test.
  std::unique_ptr<MainController> c;
  // "docs" has a record of its own; "src" is only implied by its files' paths.
  const QStringList tree{"docs/", "docs/readme.md", "docs/a/b.txt", "src/x.c", "src/y.c", "top.txt"};

  // Creates or truncates an empty file in the temporary directory and returns its full path. The
  // path is returned even if the open fails, so tests that only need a name to open rely on
  // nothing else.
  QString touch(const QString& name) {
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    return path;
  }

  // The update requests sent so far, parsed.
  static QList<QJsonObject> updates() {
    QList<QJsonObject> out;
    for (const QByteArray& r : fake::requests()) {
      const QJsonObject o = QJsonDocument::fromJson(r).object();
      // A request counts as an update only when it has all three of delete, rename and add. Any
      // request missing one of them is skipped, so every count below is of updates alone.
      if (o.contains("delete") && o.contains("rename") && o.contains("add")) out << o;
    }
    return out;
  }

  void select(const QStringList& paths) {
    // Clearing first makes the given paths the whole selection. Paths not shown in the current
    // folder are ignored.
    tableOf(*c)->clearSelection();
    // Positions in shown() are used as model rows, so this relies on the table listing rows in
    // shown() order. Each matching row is selected whole.
    for (int row = 0; row < c->shown().size(); ++row)
      if (paths.contains(c->shown()[row].path))
        tableOf(*c)->selectionModel()->select(rowsOf(*c)->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }

  // Returns -1 when the path is not shown in the current folder. index(-1, 0) then yields an
  // invalid index.
  int rowOf(const QString& path) const {
    for (int row = 0; row < c->shown().size(); ++row)
      if (c->shown()[row].path == path) return row;
    return -1;
  }

  QStringList selectedPaths() const {
    QStringList out;
    for (const Entry& e : c->selectedEntries()) out << e.path;
    return out;
  }

  void press(Qt::Key key) {
    // Focus goes to the table first so that the key reaches it and not whichever widget held focus
    // before.
    tableOf(*c)->setFocus();
    QTest::keyClick(tableOf(*c), key);
  }

 private slots:
  // isolateSettings runs once, before any test, with this run's temporary directory.
  void initTestCase() { isolateSettings(dir.path(), "editing"); }
  void init() {
    c = openWindow();
  }
  // Hands back the controller made in init.
  void cleanup() { closeWindow(c); }

  void addingGoesToTheFolderShownAndSelectsTheNewFiles() {
    fake::set("list", listing(tree));
    const QString archive = touch("a.zip");
    QVERIFY(open(*c, archive));
    c->navigate("docs", true);
    const QString one = touch("one.txt"), two = touch("two.txt");
    c->filesPrompt = [&] { return std::optional<QStringList>(QStringList{one, two}); };
    fake::set("update", R"({"ok":true,"files":2,"bytes":10,"warnings":[]})");
    // The second listing answer is the one returned by the reload after the update, so the new
    // files appear under docs.
    fake::set("list", listing(tree + QStringList{"docs/one.txt", "docs/two.txt"}));
    // filesPrompt answers without a dialog. Because the window is inside docs, each add item pairs
    // a source with folder docs.
    c->toolbarAction(MainController::vxAdd)->trigger();
    QVERIFY(settle(*c));
    const QList<QJsonObject> sent = updates();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0]["path"].toString(), archive);
    QCOMPARE(sent[0]["add"].toArray(),
             (QJsonArray{QJsonObject{{"source", one}, {"folder", "docs"}}, QJsonObject{{"source", two}, {"folder", "docs"}}}));
    QCOMPARE(sent[0]["delete"].toArray(), QJsonArray());
    QCOMPARE(sent[0]["rename"].toArray(), QJsonArray());
    // The new listing keeps the folder and selects what was added.
    QCOMPARE(c->session->archive.cwd, QString("docs"));
    QCOMPARE(selectedPaths(), (QStringList{"docs/one.txt", "docs/two.txt"}));
    // The count in the status comes from the answer's files field, 2 here.
    QCOMPARE(c->statusText(), QString("添加完成 · 2 个文件"));
  }

  // The chooser of 添加文件… takes folders as well as files.
  void addingChoosesFoldersToo() {
    fake::set("list", listing(tree));
    QVERIFY(open(*c, touch("f.zip")));
    QVERIFY(QDir(dir.path()).mkpath("photos/2024"));
    const QString folder = dir.filePath("photos");
    fake::set("update", R"({"ok":true,"files":0,"bytes":0,"warnings":[]})");
    // With no filesPrompt the controller shows its own chooser, which typeIntoChooser then fills
    // in.
    c->filesPrompt = nullptr;
    c->addFilesAction();
    QVERIFY(typeIntoChooser(c->win, folder));
    // The chooser is answered asynchronously, so the test waits until an update request has been
    // recorded.
    QTRY_VERIFY(!updates().isEmpty());
    QVERIFY(settle(*c));
    // At the archive root the target folder is the empty string.
    QCOMPARE(updates()[0]["add"].toArray(), (QJsonArray{QJsonObject{{"source", folder}, {"folder", ""}}}));
  }

  void droppingAsksAndAddsOrOpens() {
    fake::set("list", listing(tree));
    const QString archive = touch("drop.zip");
    QVERIFY(open(*c, archive));
    const QString file = touch("new.txt"), other = touch("other.7z");
    QStringList asked;
    MainController::DropChoice answer = MainController::DropChoice::cancel;
    c->addPrompt = [&](const QString& message, const QString& detail, bool offerOpen) {
      // Each question appends three items: the message, the detail, and whether opening was
      // offered.
      asked << message << detail << (offerOpen ? "open" : "no-open");
      return answer;
    };
    auto drop = [&](const QStringList& paths) {
      QMimeData data;
      QList<QUrl> urls;
      for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
      data.setUrls(urls);
      // A drag-enter is sent before the drop so the box sees the drag begin, as in a real drag.
      QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(filesBoxOf(*c), &enter);
      QDropEvent event(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(filesBoxOf(*c), &event);
      QVERIFY(settle(*c));
    };
    drop({file});  // cancelled: nothing is sent
    // With only a plain file dropped, opening is not offered.
    QCOMPARE(asked, (QStringList{"添加到 drop.zip？", "new.txt", "no-open"}));
    QVERIFY(updates().isEmpty());

    answer = MainController::DropChoice::add;
    fake::set("update", R"({"ok":true,"files":1,"bytes":1,"warnings":[]})");
    drop({file});
    QCOMPARE(updates().size(), 1);
    QCOMPARE(updates()[0]["add"].toArray(), (QJsonArray{QJsonObject{{"source", file}, {"folder", ""}}}));

    // With an archive among the files, opening it instead stays possible.
    asked.clear();
    answer = MainController::DropChoice::open;
    // other.7z counts as an archive, so opening is offered. Choosing it sends no update, so the
    // count stays at 1, and the session switches to that file.
    drop({file, other});
    QCOMPARE(asked.last(), QString("open"));
    QCOMPARE(updates().size(), 1);
    QCOMPARE(c->session->archive.path, other);
  }

  void deleteAsksWithTheCount_data() {
    QTest::addColumn<QStringList>("chosen");
    QTest::addColumn<QList<qint64>>("indices");
    QTest::addColumn<QString>("question");
    // A folder with a record goes by its index (the engine takes its contents along); an implied
    // folder by its files' indices.
    QTest::newRow("file") << QStringList{"top.txt"} << QList<qint64>{5} << "删除选中的 1 项？";
    QTest::newRow("folder and file") << QStringList{"docs", "top.txt"} << QList<qint64>{0, 5} << "删除选中的 2 项？";
    QTest::newRow("implied folder") << QStringList{"src"} << QList<qint64>{3, 4} << "删除选中的 1 项？";
  }
  void deleteAsksWithTheCount() {
    QFETCH(QStringList, chosen);
    QFETCH(QList<qint64>, indices);
    QFETCH(QString, question);
    fake::set("list", listing(tree));
    QVERIFY(open(*c, touch("del.zip")));
    select(chosen);
    QStringList asked;
    bool yes = false;
    c->deletePrompt = [&](const QString& message, const QString& names) {
      asked << message << names;
      return yes;
    };
    // The first press is declined. Both texts are checked and no update is sent.
    press(Qt::Key_Delete);
    QVERIFY(settle(*c));
    QCOMPARE(asked.value(0), question);
    // The names text lists the chosen paths one per line, followed by a blank line and a closing
    // sentence.
    QCOMPARE(asked.value(1), chosen.join('\n') + "\n\n删除后无法撤销。");
    QVERIFY(updates().isEmpty());  // declined

    yes = true;
    fake::set("update", R"({"ok":true,"files":0,"bytes":0,"warnings":[]})");
    press(Qt::Key_Delete);
    QVERIFY(settle(*c));
    QCOMPARE(updates().size(), 1);
    QJsonArray expected;
    // The expected array is built from the data row, so every case goes through the same
    // comparison.
    for (qint64 i : indices) expected.append(i);
    QCOMPARE(updates()[0]["delete"].toArray(), expected);
    QCOMPARE(c->statusText(), QString("删除完成"));
  }

  void renameInPlaceSendsTheNewPathAndSelectsIt() {
    fake::set("list", listing(tree));
    QVERIFY(open(*c, touch("ren.zip")));
    c->navigate("docs", true);
    select({"docs/readme.md"});
    // F2 edits the current index, so the current index is set on the row as well as the row being
    // selected.
    tableOf(*c)->setCurrentIndex(rowsOf(*c)->index(rowOf("docs/readme.md"), 0));
    fake::set("update", R"({"ok":true,"files":0,"bytes":0,"warnings":[]})");
    QStringList renamed = tree;
    // Index 1 is docs/readme.md, so the reload after the rename lists it under its new name.
    renamed[1] = "docs/notes.md";
    fake::set("list", listing(renamed));
    auto editName = [&](const QString& name) {
      press(Qt::Key_F2);
      QLineEdit* editor = nullptr;  // an editor closed earlier may not be deleted yet
      for (QLineEdit* e : tableOf(*c)->findChildren<QLineEdit*>())
        if (e->isVisible()) editor = e;
      QVERIFY(editor);
      QCOMPARE(editor->text(), QString("readme.md"));
      editor->setText(name);
      QTest::keyClick(editor, Qt::Key_Return);
      QCoreApplication::processEvents();  // the delegate commits on the next turn of the loop
      QVERIFY(settle(*c));
    };
    editName("notes.md");
    QCOMPARE(updates().size(), 1);
    // The request names the entry by its index and sends the full new path with the folder,
    // although only the leaf name was typed.
    QCOMPARE(updates()[0]["rename"].toArray(), (QJsonArray{QJsonObject{{"index", 1}, {"name", "docs/notes.md"}}}));
    QCOMPARE(selectedPaths(), QStringList{"docs/notes.md"});
    QCOMPARE(c->statusText(), QString("重命名完成"));

    // The engine's refusal is shown as it is, and the listing stays.
    fake::set("list", listing(tree));
    // A second archive is opened so that the next rename starts again from readme.md in a fresh
    // listing.
    QVERIFY(open(*c, touch("ren2.zip")));
    c->navigate("docs", true);
    select({"docs/readme.md"});
    tableOf(*c)->setCurrentIndex(rowsOf(*c)->index(rowOf("docs/readme.md"), 0));
    fake::set("update", R"({"ok":false,"code":"other","message":"已存在同名条目：docs/a"})");
    editName("a");
    QCOMPARE(alerts().size(), 1);
    QCOMPARE(alerts()[0].title, QString("重命名失败"));
    QCOMPARE(alerts()[0].message, QString("已存在同名条目：docs/a"));
    // The refused request still counts: one from the first rename and one here.
    QCOMPARE(updates().size(), 2);
  }

  void renamingAnImpliedFolderMovesItsFiles() {
    fake::set("list", listing(tree));
    QVERIFY(open(*c, touch("implied.zip")));
    const int row = rowOf("src");
    fake::set("update", R"({"ok":true,"files":0,"bytes":0,"warnings":[]})");
    // Editing the model directly skips the editor. Since src has no record of its own, the rename
    // becomes one item per file, 3 and 4, each with src replaced by lib.
    rowsOf(*c)->setData(rowsOf(*c)->index(row, 0), "lib", Qt::EditRole);
    QVERIFY(settle(*c));
    QCOMPARE(updates().size(), 1);
    QCOMPARE(updates()[0]["rename"].toArray(), (QJsonArray{QJsonObject{{"index", 3}, {"name", "lib/x.c"}},
                                                           QJsonObject{{"index", 4}, {"name", "lib/y.c"}}}));
  }

  void passwordIsAskedAndRetried() {
    // The last argument builds an encrypted listing, which the later add relies on to ask for a
    // password before sending.
    fake::set("list", listing(tree, "7z", -1, true));
    QVERIFY(open(*c, touch("locked.7z")));
    select({"top.txt"});
    c->deletePrompt = [](const QString&, const QString&) { return true; };
    QList<bool> prompts;
    c->passwordPrompt = [&](bool wrong) -> std::optional<QString> {
      prompts << wrong;
      if (prompts.size() == 1) return QString("secret");
      return std::nullopt;
    };
    // Every update is refused for a wrong password. The first request goes out with a null
    // password and is refused, so the prompt is asked with wrong true and gives secret. The resend
    // is refused again, so the prompt is asked with wrong true once more and cancels. That leaves
    // two requests, a cancel status and no alert.
    fake::set("update", R"({"ok":false,"code":"wrong_password","message":"密码错误"})");
    c->deleteSelected();
    QVERIFY(settle(*c));
    QCOMPARE(prompts, (QList<bool>{true, true}));
    const QList<QJsonObject> sent = updates();
    QCOMPARE(sent.size(), 2);
    QVERIFY(sent[0]["password"].isNull());
    QCOMPARE(sent[1]["password"].toString(), QString("secret"));
    QCOMPARE(c->statusText(), QString("已取消删除"));
    QVERIFY(alerts().isEmpty());

    // Adding to an encrypted archive asks first, so the new files are encrypted too.
    c->session->archive.password.reset();  // the one typed above was remembered
    const QString file = touch("plain.txt");
    c->filesPrompt = [&] { return std::optional<QStringList>(QStringList{file}); };
    prompts.clear();
    c->passwordPrompt = [&](bool wrong) -> std::optional<QString> {
      prompts << wrong;
      // The first answer cancels and any later one gives key.
      return prompts.size() == 1 ? std::nullopt : std::optional<QString>("key");
    };
    c->addFilesAction();
    QVERIFY(settle(*c));
    // Adding asks before anything is sent, with wrong false. Cancelling there sends nothing, so
    // the count stays at 2.
    QCOMPARE(prompts, QList<bool>{false});
    QCOMPARE(updates().size(), 2);
    QCOMPARE(c->statusText(), QString("已取消添加"));
    fake::set("update", R"({"ok":true,"files":1,"bytes":1,"warnings":[]})");
    c->addFilesAction();
    QVERIFY(settle(*c));
    QCOMPARE(updates().size(), 3);
    QCOMPARE(updates()[2]["password"].toString(), QString("key"));
    // The password that succeeded is kept on the session.
    QCOMPARE(c->session->archive.password, std::optional<QString>("key"));
  }

  // The same commands against the real engine: the requests the window builds are ones it takes.
  void realEngineRoundTrip() {
    // From here on the real engine answers, so every request the window builds must be one the
    // engine can carry out.
    Vx::setEngine(Vx::realEngine());
    QTemporaryDir work;
    QDir(work.path()).mkpath("src/docs");
    auto write = [](const QString& path, const QByteArray& bytes) {
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(bytes);
    };
    write(work.filePath("src/docs/readme.md"), "read me");
    write(work.filePath("src/top.txt"), "top");
    write(work.filePath("added.txt"), "added");
    const QString archive = work.filePath("real.zip");
    // The archive holds docs/readme.md and top.txt, because the docs folder is stored under its
    // own name.
    QVERIFY(J::ok(Vx::create(archive, {work.filePath("src/docs"), work.filePath("src/top.txt")}, "zip", 5,
                             std::nullopt, std::nullopt, "auto")));
    QVERIFY(open(*c, archive));
    c->deletePrompt = [](const QString&, const QString&) { return true; };
    // Reads paths from the session's whole listing, sorted, whatever folder the window is showing.
    auto paths = [&] {
      QStringList out;
      for (const Entry& e : c->session->archive.listing->entries) out << e.path;
      out.sort();
      return out;
    };

    c->navigate("docs", true);
    c->filesPrompt = [&] { return std::optional<QStringList>(QStringList{work.filePath("added.txt")}); };
    c->addFilesAction();
    QVERIFY(settle(*c));
    // On failure the first alert's message is printed to explain it.
    QVERIFY2(alerts().isEmpty(), qPrintable(alerts().value(0).message));
    QCOMPARE(selectedPaths(), QStringList{"docs/added.txt"});

    rowsOf(*c)->setData(rowsOf(*c)->index(rowOf("docs/readme.md"), 0), "notes.md", Qt::EditRole);
    QVERIFY(settle(*c));
    QCOMPARE(selectedPaths(), QStringList{"docs/notes.md"});
    // A name that climbs out of its folder is refused by the engine and shown as a rename failure.
    rowsOf(*c)->setData(rowsOf(*c)->index(rowOf("docs/notes.md"), 0), "../escape.md", Qt::EditRole);
    QVERIFY(settle(*c));
    QCOMPARE(alerts().size(), 1);
    QCOMPARE(alerts()[0].title, QString("重命名失败"));

    c->goUp();
    select({"docs"});
    c->deleteSelected();
    QVERIFY(settle(*c));
    // Deleting docs takes added.txt and notes.md with it. The alert count stays at 1, so the
    // delete raised no alert of its own.
    QCOMPARE(paths(), QStringList{"top.txt"});
    QCOMPARE(alerts().size(), 1);
  }

  // A file added where the archive has one of the same name is not written over unasked: cancelling
  // changes nothing, 保留两者 keeps both, 替换 replaces.
  void addingOntoAStoredNameAsks() {
    Vx::setEngine(Vx::realEngine());
    QTemporaryDir work;
    auto write = [](const QString& path, const QByteArray& bytes) {
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(bytes);
    };
    QDir(work.path()).mkpath("src");
    QDir(work.path()).mkpath("new");
    write(work.filePath("src/top.txt"), "old");
    write(work.filePath("new/top.txt"), "new");
    const QString archive = work.filePath("clash.zip");
    // The archive holds top.txt with 3 bytes. The file being added has the same name and also 3
    // bytes.
    QVERIFY(J::ok(Vx::create(archive, {work.filePath("src/top.txt")}, "zip", 5, std::nullopt, std::nullopt, "auto")));
    QVERIFY(open(*c, archive));
    QStringList asked;
    std::optional<QString> choice;
    c->clashPrompt = [&](const QString& message, const QString& names) {
      asked << message << names;
      return choice;
    };
    c->filesPrompt = [&] { return std::optional<QStringList>(QStringList{work.filePath("new/top.txt")}); };
    auto contents = [&] {
      QStringList out;
      for (const Entry& e : c->session->archive.listing->entries) out << e.path + "=" + QString::number(e.size);
      out.sort();
      return out;
    };
    // The archive's bytes are read before the add so the test can show that a cancelled add leaves
    // the file unchanged byte for byte.
    const QByteArray before = [&] { QFile f(archive); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    c->addFilesAction();
    QVERIFY(settle(*c));
    // choice is empty at first, which the controller treats as cancel.
    QCOMPARE(asked, (QStringList{"压缩包中已有同名文件", "top.txt"}));
    QCOMPARE(c->statusText(), QString("已取消添加"));
    QFile same(archive);
    QVERIFY(same.open(QIODevice::ReadOnly));
    QCOMPARE(same.readAll(), before);

    // Keeping both stores the new file under a numbered name, which is reported in the warnings.
    choice = "rename";
    c->addFilesAction();
    QVERIFY(settle(*c));
    QCOMPARE(contents(), (QStringList{"top (1).txt=3", "top.txt=3"}));
    QVERIFY(c->lastWarnings.join(' ').contains("top (1).txt"));
    QVERIFY(alerts().isEmpty());
  }

  void readOnlyArchivesGreyTheCommands_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("reason");
    // The split row has format zip, so what makes it read-only is not its format.
    QTest::newRow("rar") << "r.rar" << "rar" << "RAR 压缩包只能读取，不能修改";
    QTest::newRow("gz") << "notes.txt.gz" << "gz" << "单个压缩文件不是归档，不能修改";
    QTest::newRow("zst") << "notes.txt.zst" << "zst" << "单个压缩文件不是归档，不能修改";
    QTest::newRow("split") << "parts.zip.001" << "zip" << "分卷压缩包只能读取，不能修改";
    QTest::newRow("zip") << "ok.zip" << "zip" << "";
    QTest::newRow("tar.xz") << "ok.tar.xz" << "tar.xz" << "";
  }
  void readOnlyArchivesGreyTheCommands() {
    QFETCH(QString, name);
    QFETCH(QString, format);
    QFETCH(QString, reason);
    fake::set("list", listing(tree, format));
    QVERIFY(open(*c, touch(name)));
    // An empty reason in the data row marks an editable archive.
    const bool editable = reason.isEmpty();
    QAction* add = c->toolbarAction(MainController::vxAdd);
    QCOMPARE(add->isEnabled(), editable);
    QCOMPARE(c->validateMenuItem("deleteSelected"), editable);
    QCOMPARE(c->validateMenuItem("renameSelected"), editable);
    // Row 0 is checked for the editable flag, which is what allows renaming in place.
    QCOMPARE(bool(rowsOf(*c)->flags(rowsOf(*c)->index(0, 0)) & Qt::ItemIsEditable), editable);
    if (!editable) {
      QCOMPARE(add->toolTip(), reason);
      QCOMPARE(MainController::readOnlyReason(c->session->archive), std::optional<QString>(reason));
      // Delete does nothing, and a drop opens what was dropped as before.
      bool asked = false;
      c->deletePrompt = [&](const QString&, const QString&) { return asked = true; };
      c->addPrompt = [&](const QString&, const QString&, bool) {
        asked = true;
        return MainController::DropChoice::add;
      };
      select({"top.txt"});
      press(Qt::Key_Delete);
      // Delete on a read-only archive puts the reason in the status instead of asking.
      QCOMPARE(c->statusText(), reason);
      const QString other = touch("other.zip");
      // A drop onto a read-only archive skips the add question and opens the dropped archive.
      c->dropped({QUrl::fromLocalFile(other)});
      QVERIFY(settle(*c));
      QVERIFY(!asked);
      QCOMPARE(c->session->archive.path, other);
    }
    // While an operation runs nothing can change.
    if (editable) {
      // holdTest keeps the test operation from finishing, so the controls can be checked while it
      // runs. Releasing it and settling enables them again.
      fake::state().holdTest = true;
      fake::set("test", R"({"ok":true,"files":1,"warnings":[]})");
      c->testAction();
      QVERIFY(!add->isEnabled());
      QVERIFY(!c->validateMenuItem("deleteSelected"));
      fake::state().holdTest = false;
      QVERIFY(settle(*c));
      QVERIFY(add->isEnabled());
    }
  }
};

// Provides main, which creates the application and runs every private slot in turn.
QTEST_MAIN(EditingTest)
#include "editing_test.moc"
