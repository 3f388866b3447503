// Preview, opening entries in their applications, opening rows, and the information panel.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QTableView>

#include "open_with.h"
#include "quick_preview.h"
#include "temp_folders.h"
#include "window_support.h"

using namespace support;

// Opening never starts real applications: the sink installed in initTestCase records URLs in
// opened. paths holds the entries of the archive the test opened.
class PreviewTest : public QObject {
  Q_OBJECT
  QTemporaryDir dir;
  std::unique_ptr<MainController> c;
  QList<QUrl> opened;
  // openWith sets this, and extractEntriesForReal reads it to turn an entry index into a file
  // name.
  QStringList paths;

  // Creates an empty file and returns its path. The result of open is not checked.
  QString touch(const QString& name) {
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    return path;
  }

  // The fake engine writes each requested entry where the real one would.
  void extractEntriesForReal() {
    fake::set("extractEntry", R"({"ok":true})");
    // Copied so the handler keeps this list even if a later openWith changes paths.
    const QStringList list = paths;
    fake::state().onExtractEntry = [list](quint64 index, const QString& dest) {
      // For example, index 3 of the twelve names in previewPreparesAtMostTen writes dest +
      // "/f03.txt". mkpath covers nested names such as deep/a/readme.txt.
      const QString file = dest + '/' + list.value(int(index));
      QDir().mkpath(QFileInfo(file).path());
      QFile f(file);
      f.open(QIODevice::WriteOnly);
      // The content includes 你好, so the preview text check finds it, and the file is not empty.
      f.write("hello 你好\n");
    };
  }

  // This must run before extractEntriesForReal, which copies paths at the moment it is called.
  void openWith(const QStringList& entryPaths) {
    paths = entryPaths;
    fake::set("list", listing(entryPaths));
    QVERIFY(open(*c, touch("p.zip")));
  }

 private slots:
  void initTestCase() {
    isolateSettings(dir.path(), "preview");
    // A sink that returns true counts as a successful open. noApplicationIsSaidPlainly swaps it
    // for a failing sink for a while.
    UI::setOpenSink([this](const QUrl& url) {
      opened << url;
      return true;
    });
  }
  void init() {
    fake::install();
    // Cleared so that alerts().last() can only refer to an alert raised by the current test.
    alerts().clear();
    opened.clear();
    c = std::make_unique<MainController>();
    c->win->show();
  }
  void cleanup() {
    // Outstanding jobs settle and the pool drains, then queued events run, all before the
    // controller is destroyed.
    settle(*c);
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    c.reset();
  }

  void previewPreparesAtMostTen() {
    QStringList many;
    // Field width 2 with '0' padding gives f00 through f11, twelve names.
    for (int i = 0; i < 12; ++i) many << QString("f%1.txt").arg(i, 2, 10, QChar('0'));
    openWith(many);
    extractEntriesForReal();
    c->selectAllRows();
    c->quickPreview();
    QVERIFY(settle(*c));
    // Twelve files are selected, but only ten are prepared.
    QCOMPARE(c->statusText(), QString("快速预览 · 10 项（空格关闭）"));
    QCOMPARE(c->previewer->urls.size(), 10);
    QVERIFY(c->previewer->isShown());
    QCOMPARE(c->previewer->window()->mode(), QString("text"));
    QVERIFY(c->previewer->window()->shownText().contains("你好"));
    const QString folder = *c->previewer->dir;
    QVERIFY(QFileInfo(folder).fileName().startsWith("vellox-preview-"));
    // Closing the preview takes its line away; showing it again brings it back.
    c->previewer->hide();
    QVERIFY(!c->statusText().contains("空格关闭"));
    c->quickPreview();
    QVERIFY(settle(*c));
    QVERIFY(c->statusText().contains("空格关闭"));
    // Closing the archive removes the folder and closes the window.
    c->closeArchive();
    QVERIFY(!QFileInfo::exists(folder));
    QVERIFY(!c->previewer->isShown());
  }

  void previewNeedsAFile() {
    openWith({"docs/a.txt", "b.txt"});
    // Folders are listed first, so row 0 is docs. No job starts, and only the status asks for a
    // file.
    tableOf(*c)->selectRow(0);  // only the folder
    c->quickPreview();
    QCOMPARE(c->statusText(), QString("先选择一个文件"));
    QVERIFY(!c->isBusy());
  }

  void previewOfAnEntryThatCannotBeExtracted() {
    openWith({"secret.txt"});
    fake::set("extractEntry", R"({"ok":false,"code":"password_required","message":"x"})");
    int asked = 0;
    // Returning nullopt stands for cancelling, so the prompt is asked once and extraction gives
    // up.
    c->passwordPrompt = [&](bool) -> std::optional<QString> {
      ++asked;
      return std::nullopt;
    };
    tableOf(*c)->selectRow(0);
    c->quickPreview();
    QVERIFY(settle(*c));
    QCOMPARE(asked, 1);
    QCOMPARE(c->statusText(), QString("该条目无法解出，可能需要密码"));
    QVERIFY(!c->previewer->isShown());
  }

  // Opening or previewing an encrypted entry asks for the password (three tries, as extraction)
  // instead of handing an empty file over; the folders are private and go away when done.
  void encryptedEntriesAskForThePassword_data() {
    QTest::addColumn<bool>("preview");
    QTest::newRow("preview") << true;
    QTest::newRow("open") << false;
  }

  void encryptedEntriesAskForThePassword() {
    QFETCH(bool, preview);
    openWith({"secret.txt"});
    const QStringList list = paths;
    // The joined request is split on '|': field 1 is the index, field 2 the destination, field 3
    // the password. An empty password gives password_required, any other wrong one gives
    // wrong_password, and "right" writes the file.
    fake::state().extractEntryFor = [list](const QByteArray& joined) -> QByteArray {
      const QList<QByteArray> parts = joined.split('|');
      if (parts.value(3) != "right")
        return parts.value(3).isEmpty() ? R"({"ok":false,"code":"password_required","message":"x"})"
                                        : R"({"ok":false,"code":"wrong_password","message":"x"})";
      const QString file = QString::fromUtf8(parts.value(2)) + '/' + list.value(parts.value(1).toInt());
      QFile f(file);
      f.open(QIODevice::WriteOnly);
      f.write("secret text\n");
      return R"({"ok":true})";
    };
    QList<bool> asked;
    c->passwordPrompt = [&](bool wrong) -> std::optional<QString> {
      asked << wrong;
      // The first answer is "nope" and the second is "right", so asked records false (first
      // prompt) and then true (after the wrong password).
      return asked.size() < 2 ? QString("nope") : QString("right");
    };
    tableOf(*c)->selectRow(0);
    preview ? c->quickPreview() : c->openWithDefaultApp();
    QVERIFY(settle(*c));
    QCOMPARE(asked, (QList<bool>{false, true}));
    // The password that worked is kept on the session's archive.
    QCOMPARE(c->session->archive.password, std::optional<QString>("right"));
    QString file;
    if (preview) {
      QVERIFY(c->previewer->isShown());
      file = c->previewer->urls.value(0).toLocalFile();
    } else {
      QCOMPARE(opened.size(), 1);
      QCOMPARE(c->statusText(), QString("已在默认应用打开"));
      file = opened.first().toLocalFile();
    }
    // Private: the folder 0700, the file 0600.
    const QFileInfo folder(QFileInfo(file).path());
    // These are all the group and other bits. Folder 0700 and file 0600 means none of them is set.
    const QFileDevice::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                            QFile::WriteOther | QFile::ExeOther;
    QVERIFY(!(folder.permissions() & others));
    QVERIFY(!(QFileInfo(file).permissions() & others));
    if (preview) {
      // Closing the preview window removes the decrypted copy.
      c->previewer->hide();
      QVERIFY(!QFileInfo::exists(folder.filePath()));
    } else {
      // Opened copies stay while the application runs and go at quit.
      QVERIFY(TempFolders::live().contains(folder.filePath()));
      TempFolders::removeAll();
      QVERIFY(!QFileInfo::exists(folder.filePath()));
    }
  }

  void noApplicationIsSaidPlainly() {
    openWith({"a.weird"});
    extractEntriesForReal();
    UI::setOpenSink([](const QUrl&) { return false; });
    tableOf(*c)->selectRow(0);
    c->openWithDefaultApp();
    QVERIFY(settle(*c));
    // The recording sink goes back before the checks, so a failing check cannot leave the failing
    // sink in place.
    UI::setOpenSink([this](const QUrl& url) {
      opened << url;
      return true;
    });
    QCOMPARE(c->statusText(), QString("没有可以打开该文件的应用"));
    QCOMPARE(alerts().last().title, QString("无法打开"));
  }

  void openingExtractsAtMostEight() {
    QStringList many{"deep/a/readme.txt"};
    // One nested file plus g0 to g8 makes ten files.
    for (int i = 0; i < 9; ++i) many << QString("g%1.bin").arg(i);
    openWith(many);
    extractEntriesForReal();
    // Every name contains a dot, so the search lists the nested readme alongside the nine others
    // instead of behind the folder deep.
    searchFieldOf(*c)->setText(".");  // every file in one list
    c->selectAllRows();
    c->openWithDefaultApp();
    QVERIFY(settle(*c));
    // Ten are selected and eight are handed over; the first is the nested readme.
    QCOMPARE(opened.size(), 8);
    QVERIFY(opened.first().toLocalFile().endsWith("/deep/a/readme.txt"));
    QVERIFY(opened.first().toLocalFile().contains("/vellox-open-"));
    QCOMPARE(c->statusText(), QString("已在默认应用打开"));
    opened.clear();
    // With no handler and a failing reply, every extraction now fails.
    fake::state().onExtractEntry = nullptr;
    fake::set("extractEntry", R"({"ok":false})");
    c->selectAllRows();
    c->openWithDefaultApp();
    QVERIFY(settle(*c));
    QCOMPARE(c->statusText(), QString("无法打开该条目"));
  }

  void openingRows() {
    openWith({"docs/a.txt", "b.txt"});
    extractEntriesForReal();
    tableOf(*c)->selectRow(0);
    // On the folder, openSelected only changes cwd and starts no job. The second call, on a.txt
    // inside docs, opens one file.
    c->openSelected();
    QCOMPARE(c->session->archive.cwd, QString("docs"));
    tableOf(*c)->selectRow(0);
    c->openSelected();
    QVERIFY(settle(*c));
    QCOMPARE(opened.size(), 1);
  }

  void informationLines() {
    Entry folder = DirNode::row(DirNode("sub", "docs/sub"));
    QCOMPARE(MainController::infoText(folder),
             QString("名称：sub\n类型：目录\n压缩包路径：docs/sub\n原始大小：0 B\n压缩后：0 B\n压缩率：—\n修改时间：—\n属性：D\n加密：否\nCRC32：—\n压缩方法：—"));
    Entry file;
    file.index = 3;
    file.path = "a/b.txt";
    file.name = "b.txt";
    file.size = 3;
    file.compressed = 1;
    file.encrypted = true;
    // The CRC is expected as eight upper-case hex digits.
    file.crc = 0x0a1b2c3d;
    file.method = "AES-256 Deflate";
    const QStringList lines = MainController::infoText(file).split('\n');
    QCOMPARE(lines.size(), 11);
    QCOMPARE(lines[1], QString("类型：文件"));
    // A size of 3 with a compressed size of 1 gives 33%, the same as UI::pct(3, 1).
    QCOMPARE(lines[5], QString("压缩率：33%"));
    // A file with no attributes shows a dash, where the folder above shows D.
    QCOMPARE(lines[7], QString("属性：—"));
    QCOMPARE(lines[8], QString("加密：是"));
    QCOMPARE(lines[9], QString("CRC32：0A1B2C3D"));
    QCOMPARE(lines[10], QString("压缩方法：AES-256 Deflate"));
    // Details are no warning: the box says so with its icon.
    UI::setAlertSink(nullptr);
    openWith({"a.txt"});
    tableOf(*c)->selectRow(0);
    c->showInfo();
    auto* box = c->win->findChild<QMessageBox*>();
    isolateSettings(dir.path(), "preview");  // the alert sink again
    QVERIFY(box);
    QCOMPARE(box->icon(), QMessageBox::Information);
    box->close();
  }

  void previewTextDecoding() {
    QCOMPARE(PreviewWindow::decodeText(QByteArray("\xEF\xBB\xBF") + "abc"), QString("abc"));
    QCOMPARE(PreviewWindow::decodeText(QString("中文").toUtf8()), QString("中文"));
    // "中文" in GBK is not UTF-8; the code-page guess reads it.
    QCOMPARE(PreviewWindow::decodeText(QByteArray("\xD6\xD0\xCE\xC4")), QString("中文"));
    QVERIFY(!PreviewWindow::looksLikeText(QByteArray("\x00\x01\x02", 3)));
    // A hex dump line starts with an eight-digit offset, then two spaces, then the bytes; "AB"
    // dumps as 41 42.
    QVERIFY(PreviewWindow::hexDump("AB").startsWith("00000000  41 42"));
  }

  // 打开方式…: the applications that declare the type, and the chosen one started on the file.
  void openWithAnApplication() {
    QTemporaryDir data;
    QDir(data.path()).mkpath("applications");
    auto write = [&](const QString& name, const QByteArray& text) {
      QFile f(data.filePath("applications/" + name));
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(text);
    };
    const QString marker = dir.filePath("started.txt");
    // text/plain names viewer.desktop and gone.desktop. Only viewer.desktop has a file, and
    // exactly one application is expected; text/x-other is a different type.
    write("mimeinfo.cache", "[MIME Cache]\ntext/x-other=other.desktop;\ntext/plain=viewer.desktop;gone.desktop;\n");
    // The main Exec copies %f to the marker, so the marker appearing shows the file was started.
    // The expected name is the Name[zh_CN] value.
    write("viewer.desktop", "[Desktop Entry]\nName=Viewer\nName[zh_CN]=查看器\nExec=/bin/cp %f " + marker.toUtf8() +
                                "\n[Desktop Action x]\nExec=nothing\n");
    const auto apps = OpenWith::applicationsFor("text/plain", {data.path()});
    QCOMPARE(apps.size(), 1);
    QCOMPARE(apps[0].name, QString("查看器"));
    // %U becomes a file URL, with the space in "x y" encoded as %20, and %i leaves nothing.
    QCOMPARE(OpenWith::command({"a", "A", "app --new-window %U %i"}, "/tmp/x y.txt"),
             (QStringList{"app", "--new-window", "file:///tmp/x%20y.txt"}));
    // A quoted program name stays one argument. With no field code, the file path is appended at
    // the end.
    QCOMPARE(OpenWith::command({"a", "A", "\"my app\" -q"}, "/t/f"), (QStringList{"my app", "-q", "/t/f"}));

    // Both XDG variables point at the temporary data, so the lookup reads these files; they are
    // unset at the end.
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    qputenv("XDG_DATA_DIRS", data.path().toUtf8());
    openWith({"notes.txt"});
    extractEntriesForReal();
    QStringList offered;
    c->applicationPrompt = [&](const QStringList& names) -> std::optional<int> {
      offered = names;
      // Index 0 picks the first name offered.
      return 0;
    };
    tableOf(*c)->selectRow(0);
    c->openWith();
    QVERIFY(settle(*c));
    QCOMPARE(offered, QStringList{"查看器"});
    QCOMPARE(c->statusText(), QString("已在 查看器 中打开"));
    // QTRY is used because the started process creates the marker on its own schedule.
    QTRY_VERIFY(QFileInfo::exists(marker));
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("XDG_DATA_DIRS");
  }

  // An archive inside the archive opens in the window from a private copy, read-only, with the
  // outer archive named in the path bar; the copy goes when another archive takes its place.
  void archiveInsideTheArchive() {
    paths = QStringList{"docs/readme.txt", "inner.zip"};
    const QByteArray outer = listing(paths), inner = listing({"deep/x.txt", "y.txt"});
    // Requests that name the nested copy's path get the inner listing; all other requests get the
    // outer one.
    fake::state().listFor = [=](const QByteArray& request) {
      return request.contains("vellox-nested-") ? inner : outer;
    };
    const QString outerPath = touch("outer.zip");
    QVERIFY(open(*c, outerPath));
    extractEntriesForReal();
    tableOf(*c)->selectRow(1);  // inner.zip (after the folder docs)
    QCOMPARE(c->selectedEntries().value(0).path, QString("inner.zip"));
    c->openSelected();
    QVERIFY(settle(*c));
    QVERIFY(opened.isEmpty());  // not handed to another application
    QCOMPARE(c->session->archive.openedFrom, outerPath);
    QCOMPARE(shownPaths(*c), (QStringList{"deep", "y.txt"}));
    const QString copy = c->session->archive.path;
    QVERIFY(copy.contains("vellox-nested-") && QFileInfo::exists(copy));
    // The private copy never enters the recent list.
    QVERIFY(!Recents::all().contains(copy));
    QCOMPARE(MainController::readOnlyReason(c->session->archive), std::optional<QString>("压缩包中的压缩包只能读取，不能修改"));
    auto* outerLabel = c->win->findChild<QLabel*>("outerArchive");
    QVERIFY(outerLabel && outerLabel->text().startsWith("outer.zip"));
    // Back to the outer archive: the copy and its folder are gone.
    QVERIFY(open(*c, outerPath));
    QVERIFY(!QFileInfo::exists(QFileInfo(copy).path()));
    QVERIFY(c->session->archive.openedFrom.isEmpty());
    QVERIFY(!c->win->findChild<QLabel*>("outerArchive") || c->win->findChild<QLabel*>("outerArchive")->isHidden());
    // A copy that does not open goes at once.
    fake::state().listFor = [=](const QByteArray& request) -> QByteArray {
      return request.contains("vellox-nested-") ? R"({"ok":false,"code":"unsupported","message":"不是压缩包"})" : outer;
    };
    // The nested folders are taken before the attempt. An unchanged list afterwards shows the
    // failed copy was removed at once.
    const QStringList before = QDir(QDir::tempPath()).entryList({"vellox-nested-*"});
    tableOf(*c)->selectRow(1);
    c->openSelected();
    QVERIFY(settle(*c));
    // The failed inner open leaves the outer archive in place.
    QCOMPARE(c->session->archive.path, outerPath);
    QCOMPARE(alerts().last().message, QString("不是压缩包"));
    QCOMPARE(QDir(QDir::tempPath()).entryList({"vellox-nested-*"}), before);
  }
};

QTEST_MAIN(PreviewTest)
#include "preview_test.moc"
