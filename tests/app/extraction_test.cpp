// Extraction: the sheet's defaults and validation, the clash question, the run and its answers,
// the password retry, copying to a folder; the form framework under it.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QTimer>
#include <QJsonDocument>
#include <QComboBox>
#include <QDir>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTableView>

#include "archive_session.h"
#include "extract_sheet.h"
#include "file_manager_mode.h"
#include "json_read.h"
#include "widgets.h"
#include "window_support.h"

using namespace support;

namespace {
// Tests extraction in a MainController window driven by a scripted engine. It covers default
// folders, clash texts, charset controls, the FormSheet base, ExtractSheet validation, how each
// engine answer is shown, what a failed run leaves on disk, the clash question, password retries
// and copying out. archiveOf builds Archive values without any engine for the static helpers.
// Other tests open an archive with a scripted listing, call performExtract or present the sheet,
// settle, and read the newest extract request through lastExtract. An open sink installed once
// records each URL the window would open, so tests can check what would be shown in the file
// manager.
Archive archiveOf(const QString& path, const QStringList& entryPaths) {
  Archive a;
  a.path = path;
  auto listing = std::make_shared<Listing>();
  listing->format = "zip";
  for (int i = 0; i < entryPaths.size(); ++i) {
    Entry e;
    e.index = i;
    e.isDir = entryPaths[i].endsWith('/');
    e.path = e.isDir ? entryPaths[i].chopped(1) : entryPaths[i];
    e.name = e.path.section('/', -1);
    listing->entries << e;
  }
  a.listing = listing;
  return a;
}
}  // namespace

// Each test gets a fresh, shown controller from init, along with a cleared record of alerts and
// opened URLs.
class ExtractionTest : public QObject {
  Q_OBJECT
  QTemporaryDir dir;
  std::unique_ptr<MainController> c;
  // URLs handed to the open sink, in order.
  QList<QUrl> opened;

  QString touch(const QString& name) {
    const QString path = dir.filePath(name);
    // Parent folders are made first, so nested names such as dest/same/keep.txt work.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    return path;
  }

  QJsonObject lastExtract() {
    for (auto it = fake::requests().crbegin(); it != fake::requests().crend(); ++it) {
      const QJsonObject o = QJsonDocument::fromJson(*it).object();
      // Searching newest first, the most recent request with an overwrite key is taken as the
      // extract request. An empty object means none was sent.
      if (o.contains("overwrite")) return o;
    }
    return {};
  }

 private slots:
  void initTestCase() {
    isolateSettings(dir.path(), "extraction");
    // The sink's return value reports whether the open worked. Returning false makes the window
    // alert, as whatARunLeavesBehind checks.
    UI::setOpenSink([this](const QUrl& url) {
      opened << url;
      return true;
    });
  }
  void init() {
    fake::install();
    alerts().clear();
    opened.clear();
    c = std::make_unique<MainController>();
    c->win->show();
  }
  void cleanup() {
    // Waits for pending work, drains the thread pool, and processes events before and after
    // destroying the controller, so that no queued work or deferred deletion outlives it.
    settle(*c);
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    c.reset();
    QCoreApplication::processEvents();
  }

  void defaultDestination_data() {
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("dest");
    QTest::addColumn<QString>("here");  // extract-here from the file manager
    // One top-level folder, with or without its own record, extracts into the archive's folder,
    // /d. Two top-level items need a folder named after the archive: photos.tar.gz loses only its
    // last suffix, giving /d/photos.tar. A lone file goes into /d/x by default but straight into
    // /d for extract-here. An empty archive still gets a folder, and a name that is only an
    // extension falls back to a fixed folder name.
    QTest::newRow("one folder, no record") << "/d/a.zip" << QStringList{"docs/a", "docs/b/c"} << "/d" << "/d";
    QTest::newRow("one folder with record") << "/d/a.zip" << QStringList{"docs/", "docs/a"} << "/d" << "/d";
    QTest::newRow("two top-level items") << "/d/photos.tar.gz" << QStringList{"a", "b/c"} << "/d/photos.tar"
                                         << "/d/photos.tar";
    QTest::newRow("one file only") << "/d/x.zip" << QStringList{"readme"} << "/d/x" << "/d";
    QTest::newRow("two files") << "/d/x.zip" << QStringList{"a", "b"} << "/d/x" << "/d/x";
    QTest::newRow("empty archive") << "/d/empty.7z" << QStringList{} << "/d/empty" << "/d/empty";
    QTest::newRow("name is only an extension") << "/d/.zip" << QStringList{} << "/d/解压到" << "/d/解压到";
  }
  void defaultDestination() {
    QFETCH(QString, archive);
    QFETCH(QStringList, entries);
    QFETCH(QString, dest);
    QFETCH(QString, here);
    // Both helpers take an Archive built by archiveOf, so no engine or window is involved.
    QCOMPARE(ExtractSheet::defaultDestination(archiveOf(archive, entries)), dest);
    QCOMPARE(ExtractSheet::hereDestination(archiveOf(archive, entries)), here);
  }

  void clashTexts() {
    QStringList twelve;
    for (int i = 0; i < 12; ++i) twelve << QString("n%1").arg(i);
    // Twelve names give nine lines, the first eight names and then an ellipsis line. Exactly eight
    // names give eight lines and no ellipsis, so at most eight names are listed.
    auto [message, names] = MainController::clashTexts(twelve);
    QCOMPARE(message, QString("目标位置已有 12 项同名内容"));
    QCOMPARE(names.split('\n').size(), 9);
    QCOMPARE(names.split('\n').last(), QString("…"));
    auto [m8, n8] = MainController::clashTexts(twelve.mid(0, 8));
    QCOMPARE(n8.split('\n').size(), 8);
    QVERIFY(!n8.contains("…"));
    QCOMPARE(ExtractSheet::toplevelClashes(dir.path(), archiveOf("/x.zip", {"clash/a", "clash/b", "free"}).listing->entries),
             touch("clash/x").isEmpty() ? -1 : 1);
  }

  void charsetControls() {
    // Each popup is created from a stored value and read back as a value. unique_ptr owns them
    // because they have no parent.
    std::unique_ptr<QComboBox> gbk(Controls::charsetPopup("gbk"));
    QCOMPARE(gbk->currentText(), QString("GBK / GB18030"));
    std::unique_ptr<QComboBox> dos(Controls::charsetPopup("cp866"));
    QCOMPARE(dos->currentText(), QString("DOS 西里尔 (CP866)"));
    dos->setCurrentText("西里尔 (Windows-1251)");
    QCOMPARE(Controls::charsetValue(dos.get()), QString("windows-1251"));
    // An unknown stored value such as latin9 falls back to the automatic choice.
    std::unique_ptr<QComboBox> other(Controls::charsetPopup("latin9"));
    QCOMPARE(other->currentText(), QString("自动检测"));
    other->setCurrentText("CP437");
    QCOMPARE(Controls::charsetValue(other.get()), QString("cp437"));
    // With nothing selected, the value reads as auto.
    other->setCurrentIndex(-1);
    QCOMPARE(Controls::charsetValue(other.get()), QString("auto"));
    std::unique_ptr<QComboBox> korean(Controls::charsetPopup("euckr"));
    QCOMPARE(Controls::charsetValue(korean.get()), QString("euckr"));
    // What the listing read names in, as the name-encoding menu's automatic choice shows it.
    QCOMPARE(Controls::autoCharsetLabel("shiftjis"), QString("自动（检测为 Shift_JIS）"));
    QCOMPARE(Controls::autoCharsetLabel("windows-1250"), QString("自动（检测为 Windows-1250）"));
    // Both utf8 and an empty charset show the plain automatic label, with no detected name.
    QCOMPARE(Controls::autoCharsetLabel("utf8"), QString("自动检测"));
    QCOMPARE(Controls::autoCharsetLabel(""), QString("自动检测"));
    // fromAnswer carries the answer's charset field into the listing unchanged.
    QCOMPARE(Listing::fromAnswer(QJsonObject{{"ok", true}, {"charset", "koi8r"}})->charset, QString("koi8r"));
  }

  void formSheetFramework() {
    auto* sheet = new FormSheet("标题", QString("说明"), 470, "好");
    auto* field = new QLineEdit;
    // row lays out a label named rowLabel, 76 wide, and gives the field a width of at least 120.
    QWidget* row = sheet->row("名字", {field});
    QCOMPARE(row->findChild<QLabel*>("rowLabel")->width(), 76);
    QVERIFY(field->minimumWidth() >= 120);
    // A second sheet shows that closing one sheet leaves the others in aliveSheets.
    auto* other = new FormSheet("另一个", std::nullopt, 400, "好");
    QVERIFY(FormSheet::aliveSheets().contains(sheet));
    std::optional<bool> dismissed;
    sheet->onDismiss = [&](bool ok) { dismissed = ok; };
    sheet->begin(c->win);
    QTest::keyClick(sheet->win, Qt::Key_Return);  // no onOK: nothing happens
    QVERIFY(!dismissed);
    QVERIFY(sheet->win->isVisible());
    // Escape dismisses with false and removes the sheet from aliveSheets. other was never begun,
    // so it stays in the list and is deleted by hand.
    QTest::keyClick(sheet->win, Qt::Key_Escape);
    QCOMPARE(dismissed, std::optional<bool>(false));
    QVERIFY(!FormSheet::aliveSheets().contains(sheet));
    QVERIFY(FormSheet::aliveSheets().contains(other));
    delete other;
  }

  void sheetValidationAndOptions() {
    fake::set("list", listing({"docs/a.txt", "b.txt"}));
    QVERIFY(open(*c, touch("arc.zip")));
    std::optional<ExtractSheet::Options> got;
    bool called = false;
    // No selected entries are passed, so the segment for the selection is disabled and the
    // whole-archive scope is chosen.
    auto* sheet = ExtractSheet::present(c->session->archive, c->win, {}, [&](std::optional<ExtractSheet::Options> o) {
      got = o;
      called = true;
    });
    QVERIFY(!sheet->scopeControl->segment(1)->isEnabled());
    QCOMPARE(sheet->scopeControl->selectedSegment(), 0);
    // The default folder sits beside the archive and is named after it without its suffix, here
    // arc.
    QCOMPARE(sheet->destField->text(), dir.filePath("arc"));
    QCOMPARE(sheet->openAfterCheck->text(), QString("解压后在文件管理器中打开"));
    // Whitespace alone counts as empty.
    sheet->destField->setText("  ");
    sheet->confirm();
    QCOMPARE(alerts().last().title, QString("还差一步"));
    QCOMPARE(alerts().last().message, QString("请选择目标文件夹。"));
    // An existing plain file at the destination gets its own alert, and the callback has still not
    // run.
    sheet->destField->setText(touch("plain-file"));
    sheet->confirm();
    QCOMPARE(alerts().last().message, QString("目标路径已存在且不是文件夹。"));
    QVERIFY(!called);
    // A destination with surrounding spaces is trimmed and created with its parents.
    const QString fresh = dir.filePath("new/deeper/out");
    sheet->destField->setText(" \t" + fresh + "  ");
    // Choosing the overwrite entry sets policy to overwrite and ask to false, and Big5 maps to
    // big5.
    sheet->policyPopup->setCurrentText("覆盖已存在的");
    sheet->charsetPopup->setCurrentText("Big5");
    sheet->passwordField->setText("pw");
    sheet->confirm();
    QVERIFY(called && got);
    QCOMPARE(got->dest, fresh);
    QVERIFY(QFileInfo(fresh).isDir());
    QCOMPARE(got->policy, QString("overwrite"));
    QVERIFY(!got->ask);
    QCOMPARE(got->charset, QString("big5"));
    QCOMPARE(got->password, std::optional<QString>("pw"));
    QCOMPARE(got->scope, ExtractSheet::Scope::all);
  }

  void sheetHintAndCancel() {
    fake::set("list", listing({"clashing/a.txt", "b.txt"}));
    QVERIFY(open(*c, touch("h.zip")));
    touch("target/clashing/old.txt");
    // Selecting row 0 before presenting makes the sheet start on the selection scope.
    tableOf(*c)->selectRow(0);
    int cancels = 0;
    auto* sheet = ExtractSheet::present(c->session->archive, c->win, c->selectedEntries(), [&](auto o) {
      if (!o) ++cancels;
    });
    QCOMPARE(sheet->scopeControl->selectedSegment(), 1);
    sheet->destField->setText(dir.filePath("target"));
    sheet->updateHint();
    // target/clashing already exists, so the hint counts 1 clash under the asking policy.
    QCOMPARE(sheet->hintLabel->fullText(), QString("写入 %1 · 1 项同名 → 询问我").arg(dir.filePath("target")));
    sheet->destField->clear();
    sheet->updateHint();
    QCOMPARE(sheet->hintLabel->fullText(), QString("请填写目标文件夹"));
    // Cancel calls the callback with no options.
    sheet->cancelButton->click();
    QCOMPARE(cancels, 1);
  }

  void answerTexts_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("alert");
    // A cancel shows the cancelled status with no alert, whether it is flagged by cancelled true
    // or by code cancelled. Other failures alert with the message, or with a fallback when the
    // message is missing.
    QTest::newRow("success with warnings") << QByteArray(R"({"ok":true,"files":5,"warnings":["a","b"]})")
                                           << "解压完成 · 5 个文件 · 2 项告警" << "";
    QTest::newRow("success") << QByteArray(R"({"ok":true,"files":12,"warnings":[]})") << "解压完成 · 12 个文件" << "";
    QTest::newRow("cancelled flag") << QByteArray(R"({"ok":false,"cancelled":true,"code":"other"})") << "已取消解压"
                                    << "";
    QTest::newRow("cancelled code") << QByteArray(R"({"ok":false,"code":"cancelled","message":"x"})") << "已取消解压"
                                    << "";
    QTest::newRow("failure") << QByteArray(R"({"ok":false,"code":"io","message":"磁盘已满"})") << "解压失败"
                             << "磁盘已满";
    QTest::newRow("failure without message") << QByteArray(R"({"ok":false})") << "解压失败" << "未知错误";
  }
  void answerTexts() {
    QFETCH(QByteArray, answer);
    QFETCH(QString, status);
    QFETCH(QString, alert);
    fake::set("list", listing({"a.txt"}));
    QVERIFY(open(*c, touch("t.zip")));
    fake::set("extract", answer);
    const QString dest = dir.filePath("out");
    // The whole archive is extracted with the overwrite policy, the automatic charset and no
    // password, without the clash question and with opening afterwards.
    c->performExtract({std::nullopt, dest, "overwrite", "auto", std::nullopt, false, true, "解压完成"});
    QVERIFY(settle(*c));
    QCOMPARE(c->statusText(), status);
    QCOMPARE(alerts().isEmpty() ? QString() : alerts().last().message, alert);
    // Only a successful run opens the destination.
    if (alert.isEmpty() && status.startsWith("解压完成")) QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(dest)});
    const QJsonObject request = lastExtract();
    // With no entry list, the request carries null entries.
    QVERIFY(request.value("entries").isNull());
    QCOMPARE(request.value("overwrite").toString(), QString("overwrite"));
  }

  // A run that fails or is cancelled takes back the empty folders made for it (not what was there
  // before); opening the result with no file manager to do it is said, not passed over.
  void whatARunLeavesBehind() {
    fake::set("list", listing({"sub/a.txt"}, "zip", -1, true));
    QVERIFY(open(*c, touch("e.zip")));
    const QString fresh = dir.filePath("fresh"), before = dir.filePath("before");
    QVERIFY(QDir().mkpath(before));
    // The engine makes the folders of the entries before it finds out about the password.
    fake::state().onExtract = [](const QByteArray& request) {
      QDir().mkpath(QJsonDocument::fromJson(request).object().value("dest").toString() + "/sub/deeper");
    };
    fake::set("extract", R"({"ok":false,"code":"password_required","message":"需要密码"})");
    // Cancelling the prompt ends the run as cancelled.
    c->passwordPrompt = [](bool) { return std::optional<QString>(); };
    // The run goes once into a folder that does not exist and once into one that does.
    for (const QString& dest : {fresh, before}) {
      c->performExtract({std::nullopt, dest, "rename", "auto", std::nullopt, false, true, "解压完成"});
      QVERIFY(settle(*c));
      QCOMPARE(c->statusText(), QString("已取消解压"));
    }
    // fresh was created by the run and is removed whole. before existed earlier, so only sub, made
    // during the run, is removed from it.
    QVERIFY(!QFileInfo::exists(fresh));
    QVERIFY(QFileInfo(before).isDir());
    QVERIFY(!QFileInfo::exists(before + "/sub"));

    fake::state().onExtract = nullptr;
    fake::set("extract", R"({"ok":true,"files":1,"warnings":["跳过：sub/a.txt","跳过：sub/a.txt"]})");
    // A sink that reports failure makes the window alert with the folder's path. The recording
    // sink is restored right after.
    UI::setOpenSink([](const QUrl&) { return false; });
    c->performExtract({std::nullopt, fresh, "rename", "auto", std::nullopt, false, true, "解压完成"});
    QVERIFY(settle(*c));
    UI::setOpenSink([this](const QUrl& url) {
      opened << url;
      return true;
    });
    QCOMPARE(alerts().size(), 1);
    QCOMPARE(alerts().last().title, QString("无法打开文件管理器"));
    QVERIFY(alerts().last().message.contains(fresh));
    // The repeated warning is kept only once.
    QCOMPARE(c->lastWarnings, QStringList{"跳过：sub/a.txt"});
  }

  void refusedWhileBusy() {
    fake::set("list", listing({"a.txt"}));
    QVERIFY(open(*c, touch("busy.zip")));
    // A busy session refuses at once and sends nothing, so no settle is needed before the checks.
    c->session->setBusy(true);
    c->performExtract({std::nullopt, dir.path(), "rename", "auto", std::nullopt, false, false, "解压完成"});
    QCOMPARE(c->statusText(), QString("解压失败"));
    QCOMPARE(alerts().last().message, QString("已有任务在进行中"));
    c->session->setBusy(false);
  }

  void clashQuestion() {
    fake::set("list", listing({"same/a.txt", "other.txt"}));
    QVERIFY(open(*c, touch("c.zip")));
    const QString dest = dir.filePath("dest");
    // dest/same exists, so same clashes at the top level while other.txt does not.
    touch("dest/same/keep.txt");
    fake::set("extract", R"({"ok":true,"files":2,"warnings":[]})");
    QStringList asked;
    std::optional<QString> answer;
    c->clashPrompt = [&](const QString& message, const QString& names) {
      asked << message + "|" + names;
      return answer;
    };
    // Cancelled: nothing runs.
    const int before = fake::requests().size();
    // With the ask policy and the question turned on, the window asks before running.
    c->performExtract({std::nullopt, dest, "ask", "auto", std::nullopt, true, false, "解压完成"});
    QCOMPARE(asked, QStringList{"目标位置已有 1 项同名内容|same"});
    QCOMPARE(c->statusText(), QString("已取消"));
    QCOMPARE(fake::requests().size(), before);
    // Answered: the chosen policy goes to the engine.
    answer = "skip";
    c->performExtract({std::nullopt, dest, "ask", "auto", std::nullopt, true, false, "解压完成"});
    QVERIFY(settle(*c));
    QCOMPARE(lastExtract().value("overwrite").toString(), QString("skip"));
    // No clash: "ask" goes to the engine without a question.
    asked.clear();
    // Entry 1 is other.txt, which clashes with nothing.
    c->performExtract({QList<qint64>{1}, dest, "ask", "auto", std::nullopt, true, false, "解压完成"});
    QVERIFY(settle(*c));
    QVERIFY(asked.isEmpty());
    QCOMPARE(lastExtract().value("overwrite").toString(), QString("ask"));
  }

  void passwordRetry() {
    fake::set("list", listing({"same/a.txt"}, "zip", -1, true));
    QVERIFY(open(*c, touch("p.zip")));
    touch("pd/same/x");
    fake::state().listFor = nullptr;
    int extracts = 0;
    // The engine: wrong until the password is "right".
    fake::set("extract", R"({"ok":false,"code":"wrong_password","message":"密码错误"})");
    QList<bool> prompts;
    c->passwordPrompt = [&](bool wrong) -> std::optional<QString> {
      prompts << wrong;
      if (prompts.size() == 1) return QString("bad");
      fake::set("extract", R"({"ok":true,"files":1,"warnings":[]})");
      return QString("right");
    };
    int clashQuestions = 0;
    c->clashPrompt = [&](const QString&, const QString&) -> std::optional<QString> {
      ++clashQuestions;
      return QString("overwrite");
    };
    c->performExtract({std::nullopt, dir.filePath("pd"), "ask", "auto", std::nullopt, true, false, "解压完成"});
    // Each retry is a new run, so settle is repeated up to three times until the success status
    // appears.
    for (int i = 0; i < 3 && c->statusText() != "解压完成 · 1 个文件"; ++i) settle(*c);
    QCOMPARE(c->statusText(), QString("解压完成 · 1 个文件"));
    QCOMPARE(prompts, (QList<bool>{true, true}));
    QCOMPARE(clashQuestions, 1);  // retries do not ask about clashes again
    QCOMPARE(c->session->archive.password, std::optional<QString>("right"));
    QCOMPARE(lastExtract().value("password").toString(), QString("right"));
    QCOMPARE(lastExtract().value("overwrite").toString(), QString("overwrite"));
    Q_UNUSED(extracts);
  }

  void copyToFolder() {
    fake::set("list", listing({"docs/a.txt", "docs/b.txt", "c.txt"}));
    QVERIFY(open(*c, touch("copy.zip")));
    // With nothing selected, copying stops at once and explains why in the status.
    c->copySelectedTo();
    QCOMPARE(c->statusText(), QString("先选择要复制的条目"));
    tableOf(*c)->selectRow(0);  // the folder docs
    const QString target = dir.filePath("Desktop");
    QDir().mkpath(target);
    touch("Desktop/docs/a.txt");  // a clash, and still no question
    c->clashPrompt = [](const QString&, const QString&) -> std::optional<QString> {
      qFatal("copy must not ask");
      return std::nullopt;
    };
    // Only the copy's own folder question is answered.
    c->directoryPrompt = [&](const QString& title) -> std::optional<QString> {
      return title == "复制到…" ? std::optional<QString>(target) : std::nullopt;
    };
    fake::set("extract", R"({"ok":true,"files":2,"warnings":[]})");
    c->copySelectedTo();
    QVERIFY(settle(*c));
    QCOMPARE(c->statusText(), QString("已复制到 Desktop · 2 个文件"));
    const QJsonObject request = lastExtract();
    // Copying sent rename as the policy and asked nothing, despite the clash set up above.
    QCOMPARE(request.value("overwrite").toString(), QString("rename"));
    // Selecting the docs folder sends its two files, indices 0 and 1.
    QCOMPARE(request.value("entries").toArray(), (QJsonArray{0, 1}));
    QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(target)});
  }

  void extractWithoutArchive() {
    // With no archive open, extracting only alerts.
    c->extractAction();
    QCOMPARE(alerts().last().title, QString("未打开压缩包"));
    QCOMPARE(alerts().last().message, QString("先打开一个压缩包再解压。"));
  }

  // In a file-manager run over several archives, the password prompt names the archive it is for
  // and leaves the progress window in sight.
  void shellPasswordPromptNamesItsArchive() {
    Vx::setEngine(Vx::realEngine());
    QTemporaryDir work;
    QFile plain(work.filePath("note.txt"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.write("note");
    plain.close();
    const QString open = work.filePath("open.zip"), locked = work.filePath("locked.zip");
    QVERIFY(QFile::copy(plain.fileName(), work.filePath("more.txt")));
    const QStringList both{plain.fileName(), work.filePath("more.txt")};  // two items: each archive gets a folder
    QVERIFY(J::ok(Vx::create(open, both, "zip", 5, std::nullopt, std::nullopt, "utf8")));
    QVERIFY(J::ok(Vx::create(locked, both, "zip", 5, QString("pw"), std::nullopt, "utf8")));
    QString named;
    bool overlaps = true;
    // Every 20 ms the timer looks for a modal password prompt. It notes which archive the prompt
    // names and whether it overlaps the progress window, then rejects it.
    QTimer poll;
    poll.setInterval(20);
    connect(&poll, &QTimer::timeout, [&] {
      auto* prompt = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!prompt) return;
      auto* label = prompt->findChild<QLabel*>("passwordArchive");
      named = label ? label->text() : "?";
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "shellProgress") overlaps = w->frameGeometry().intersects(prompt->frameGeometry());
      prompt->reject();
    });
    poll.start();
    ShellCommand command;
    command.kind = ShellCommand::Kind::extractHere;
    command.files = {open, locked};
    QCOMPARE(runShellCommand(command), 2);  // the prompt was cancelled
    QCOMPARE(named, QString("locked.zip"));
    QVERIFY(!overlaps);
  }
};

// Provides main, which creates the application and runs every private slot in turn.
QTEST_MAIN(ExtractionTest)
#include "extraction_test.moc"
