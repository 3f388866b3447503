// Creation: the sheet's format switching, level words, volumes, sources, validation, and the
// answers of the run.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QSlider>

#include "create_sheet.h"
#include "widgets.h"
#include "window_support.h"

using namespace support;

// Each test function gets a fresh MainController and window from init, talking to the fake engine,
// and drives CreateSheet either directly through its static helpers or through sheets presented on
// that window.
class CreationTest : public QObject {
  Q_OBJECT
  QTemporaryDir dir;
  // Recreated by init for every test function and destroyed by cleanup, so no sheet, busy state or
  // status text carries over between functions.
  std::unique_ptr<MainController> c;
  // Collects every URL handed to the UI open sink; answers expects exactly one entry after a
  // successful creation and none after a cancel or a failure.
  QList<QUrl> revealed;

  // Makes an empty file under the temporary folder and returns its path; tests use it both to give
  // the sheet real sources and to occupy names the sheet must then avoid or refuse.
  QString touch(const QString& name) {
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    return path;
  }

 private slots:
  // Runs once for the whole object: settings are kept under the temporary folder, and the open
  // sink only records URLs and answers true, so nothing is really opened.
  void initTestCase() {
    isolateSettings(dir.path(), "creation");
    UI::setOpenSink([this](const QUrl& url) {
      revealed << url;
      return true;
    });
  }
  // The fake engine is installed and alerts and reveals are cleared before the controller is made,
  // so each function sees only its own requests and messages.
  void init() {
    fake::install();
    alerts().clear();
    revealed.clear();
    c = std::make_unique<MainController>();
    c->win->show();
  }
  // Pending work is settled and the global thread pool drained before the controller goes, so no
  // background job outlives it; events are processed on both sides of the reset so queued
  // deliveries and deferred deletions run.
  void cleanup() {
    settle(*c);
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    c.reset();
    QCoreApplication::processEvents();
  }

  // A trailing ".zip" is dropped with the ".7z" before it, and a whole ".tar.gz" is dropped too,
  // before the new suffix goes on; an upper-case ".ZIP" is not matched, so ".7z" is added after
  // it.
  void suffixRules() {
    QCOMPARE(CreateSheet::switchExtension("/d/a.7z.zip", ".tar.gz"), QString("/d/a.tar.gz"));
    QCOMPARE(CreateSheet::switchExtension("/d/backup.ZIP", ".7z"), QString("/d/backup.ZIP.7z"));
    QCOMPARE(CreateSheet::switchExtension("/d/x.tar.gz", ".zip"), QString("/d/x.zip"));
  }

  // The proposed output starts as 压缩包.zip in the default folder and follows every format change.
  // TAR.GZ greys the password field and the volume popup, and going back to ZIP enables both
  // again.
  void formatSwitching() {
    auto* sheet = CreateSheet::present(c->win, dir.path(), [](auto) {});
    QCOMPARE(sheet->outField->text(), dir.filePath("压缩包.zip"));
    sheet->formatPopup->setCurrentText("7Z（压缩率更高）");
    QCOMPARE(sheet->outField->text(), dir.filePath("压缩包.7z"));
    sheet->passwordField->setText("kept");
    sheet->formatPopup->setCurrentText("TAR.GZ（Linux 常用）");
    QCOMPARE(sheet->outField->text(), dir.filePath("压缩包.tar.gz"));
    QVERIFY(!sheet->passwordField->isEnabled());
    QVERIFY(!sheet->volumePopup->isEnabled());
    sheet->formatPopup->setCurrentText("ZIP（最通用）");
    QVERIFY(sheet->passwordField->isEnabled());
    QVERIFY(sheet->volumePopup->isEnabled());
    sheet->finish(false);
  }

  // Levels 0 and 2 share one word, so the low band covers at least 0 to 2. Up to three source
  // names are joined in full; beyond that the first three are shown with the total count, e.g.
  // five sources give "a.txt、b、c.png 等 5 项".
  void levelsVolumesSources() {
    QCOMPARE(CreateSheet::levelWord(0), QString("最快"));
    QCOMPARE(CreateSheet::levelWord(2), QString("最快"));
    QCOMPARE(CreateSheet::levelWord(5), QString("均衡"));
    QCOMPARE(CreateSheet::levelWord(7), QString("高压缩"));
    QCOMPARE(CreateSheet::levelWord(9), QString("最高"));
    QCOMPARE(CreateSheet::sourcesSummary({"/a/a.txt", "/b", "/c.png", "/d", "/e"}), QString("a.txt、b、c.png 等 5 项"));
    QCOMPARE(CreateSheet::sourcesSummary({"/a/a.txt", "/b", "/c.png"}), QString("a.txt、b、c.png"));
    auto* sheet = CreateSheet::present(c->win, dir.path(), [](auto) {});
    // The slider works in tenths and level() drops the fraction: 29 gives 2, not 3, and the label
    // shows the number with its word.
    sheet->levelSlider->setValue(29);  // a position of 2.9
    QCOMPARE(sheet->level(), 2);
    QCOMPARE(sheet->levelLabel->text(), QString("2（最快）"));
    sheet->formatPopup->setCurrentText("7Z（压缩率更高）");
    sheet->outField->setText("/elsewhere/old.7z");
    // Setting sources discards a typed output path and proposes one beside the first source, named
    // after it with the format's suffix in place of its own: /x/照片.d becomes /x/照片.7z.
    sheet->setSources({"/x/照片.d", "/x/b"});
    QCOMPARE(sheet->outField->text(), QString("/x/照片.7z"));  // beside the sources
    // The proposal never names a file that exists, whichever format is chosen.
    touch("相册.zip");
    touch("相册 2.zip");
    touch("相册.7z");
    // With 相册.zip, 相册 2.zip and 相册.7z present, 7z skips to "相册 2.7z", ZIP skips both taken names
    // to "相册 3.zip", and TAR.GZ keeps the plain name because nothing with that suffix exists.
    sheet->setSources({dir.filePath("相册")});
    QCOMPARE(sheet->outField->text(), dir.filePath("相册 2.7z"));
    sheet->formatPopup->setCurrentText("ZIP（最通用）");
    QCOMPARE(sheet->outField->text(), dir.filePath("相册 3.zip"));
    sheet->formatPopup->setCurrentText("TAR.GZ（Linux 常用）");
    QCOMPARE(sheet->outField->text(), dir.filePath("相册.tar.gz"));
    sheet->finish(false);
  }

  // A path typed into the chooser's name field and confirmed with Enter is taken as typed, wherever
  // the chooser was looking.
  void typedSourcePath() {
    // The typed folder lies in a separate temporary directory, away from the folder the sheet was
    // presented with, so the result shows the chooser did not resolve it against its current
    // folder.
    QTemporaryDir other;
    QVERIFY(QDir(other.path()).mkpath("stuff/inner"));
    const QString typed = other.filePath("stuff/inner");
    auto* sheet = CreateSheet::present(c->win, dir.path(), [](auto) {});
    sheet->pickSources();
    QVERIFY(typeIntoChooser(c->win, typed));
    QCOMPARE(sheet->sources, QStringList{typed});
    sheet->finish(false);
  }

  // The checks run in order: no sources, then an output path of only whitespace counted as empty,
  // then an existing output file. None of these refusals calls the answer callback, which is why
  // got is still empty.
  void validationAndOptions() {
    std::optional<CreateSheet::Options> got;
    auto* sheet = CreateSheet::present(c->win, dir.path(), [&](auto o) { got = o; });
    sheet->confirm();
    QCOMPARE(alerts().last().message, QString("先选择要压缩的文件或文件夹。"));
    sheet->setSources({touch("src.txt")});
    sheet->outField->setText(" \t ");
    sheet->confirm();
    QCOMPARE(alerts().last().message, QString("请填写输出路径。"));
    sheet->outField->setText(touch("exists.zip"));
    sheet->confirm();
    QCOMPARE(alerts().last().message, QString("输出文件已存在，请换个名字。"));
    QVERIFY(!got);
    sheet->outField->setText("  " + dir.filePath("new.zip") + " ");
    // 700 MB is 700 × 1 048 576 = 734003200 bytes. The answer still carries this size after TAR.GZ
    // greys the popup.
    sheet->volumePopup->setCurrentText("700 MB");
    sheet->passwordField->setText("pw");
    // TAR.GZ cannot be encrypted: the password is cleared, not only greyed, and the sheet says why.
    sheet->formatPopup->setCurrentText("TAR.GZ（Linux 常用）");
    QVERIFY(sheet->passwordField->text().isEmpty());
    QVERIFY(!sheet->passwordField->isEnabled());
    QVERIFY(!sheet->passwordNote->isHidden());
    QVERIFY(sheet->passwordNote->fullText().contains("不支持加密"));
    sheet->outField->setText(dir.filePath("new.tar.gz"));
    sheet->confirm();
    QVERIFY(got);
    QCOMPARE(got->dest, dir.filePath("new.tar.gz"));
    QCOMPARE(got->format, QString("tar.gz"));
    QCOMPARE(got->volume, std::optional<qint64>(734003200));
    QVERIFY(!got->password);
    // With nothing else chosen the answer carries the sheet's defaults: charset utf8 and level 5.
    QCOMPARE(got->charset, QString("utf8"));
    QCOMPARE(got->level, 5);
  }

  // Sizes are binary multiples with MB assumed when no unit is given: 250 → 250 × 1 048 576 =
  // 262144000, 1.5g → 1.5 × 1 073 741 824 = 1610612736, 64 KB → 65536. Zero, negative and
  // non-numeric text are refused.
  void typedVolumeSizes_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<qint64>("bytes");  // -1: no volumes, -2: refused
    QTest::newRow("preset") << "700 MB" << qint64(734003200);
    QTest::newRow("none") << "不分卷" << qint64(-1);
    QTest::newRow("megabytes") << "250 MB" << qint64(262144000);
    QTest::newRow("number alone") << "250" << qint64(262144000);
    QTest::newRow("fraction of a gigabyte") << "1.5g" << qint64(1610612736);
    QTest::newRow("kilobytes") << "64 KB" << qint64(65536);
    QTest::newRow("bytes") << "100000 B" << qint64(100000);
    QTest::newRow("zero") << "0 MB" << qint64(-2);
    QTest::newRow("words") << "很大" << qint64(-2);
    QTest::newRow("negative") << "-5 MB" << qint64(-2);
  }

  void typedVolumeSizes() {
    QFETCH(QString, typed);
    QFETCH(qint64, bytes);
    // volumeSize answers in two layers: an empty outer optional means refused, an empty inner one
    // means no volumes.
    const auto size = CreateSheet::volumeSize(typed);
    if (bytes == -2) {
      QVERIFY(!size);
      return;
    }
    QVERIFY(size);
    QCOMPARE(*size, bytes == -1 ? std::optional<qint64>() : std::optional<qint64>(bytes));
    // Typed into the sheet, the size goes with the request; a size that is none is refused.
    auto* sheet = CreateSheet::present(c->win, dir.path(), [](auto) {});
    std::optional<CreateSheet::Options> got;
    // Assigning pending after present replaces the callback given to present, so the confirmed
    // options land in got.
    sheet->pending = [&](std::optional<CreateSheet::Options> o) { got = o; };
    sheet->setSources({touch("vol.txt")});
    sheet->outField->setText(dir.filePath("vol.zip"));
    sheet->volumePopup->setCurrentText(typed);
    sheet->confirm();
    QVERIFY(got);
    QCOMPARE(got->volume, *size);
  }

  // The names box is unchecked and greyed under ZIP even with a password; 7Z with a password
  // checks and enables it, and clearing the password undoes both. Under TAR.GZ it is unchecked but
  // stays visible.
  void encryptedNamesShowWith7zPasswords() {
    auto* sheet = CreateSheet::present(c->win, dir.path(), [](auto) {});
    QVERIFY(!sheet->encryptNamesCheck->isChecked());
    sheet->passwordField->setText("pw");
    QVERIFY(!sheet->encryptNamesCheck->isChecked());  // ZIP keeps names readable
    QVERIFY(!sheet->encryptNamesCheck->isEnabled());
    sheet->formatPopup->setCurrentText("7Z（压缩率更高）");
    QVERIFY(sheet->encryptNamesCheck->isChecked());
    QVERIFY(sheet->encryptNamesCheck->isEnabled());
    sheet->passwordField->clear();
    QVERIFY(!sheet->encryptNamesCheck->isChecked());
    QVERIFY(!sheet->encryptNamesCheck->isEnabled());
    sheet->passwordField->setText("pw");
    sheet->formatPopup->setCurrentText("TAR.GZ（Linux 常用）");
    QVERIFY(!sheet->encryptNamesCheck->isChecked());
    QVERIFY(!sheet->encryptNamesCheck->isHidden());
    sheet->finish(false);

    // Switched off, the choice goes with the request; it survives more typing in the password.
    std::optional<CreateSheet::Options> got;
    sheet = CreateSheet::present(c->win, dir.path(), [](auto) {});
    sheet->pending = [&](std::optional<CreateSheet::Options> o) { got = o; };
    sheet->setSources({touch("names.txt")});
    sheet->formatPopup->setCurrentText("7Z（压缩率更高）");
    sheet->passwordField->setText("p");
    // Unchecking by hand is kept when the password is typed further, and the answer carries both
    // the password and encryptNames false.
    sheet->encryptNamesCheck->setChecked(false);
    sheet->passwordField->setText("pw");
    QVERIFY(!sheet->encryptNamesCheck->isChecked());
    sheet->confirm();
    QVERIFY(got);
    QCOMPARE(got->password, std::optional<QString>("pw"));
    QVERIFY(!got->encryptNames);
    sheet = CreateSheet::present(c->win, dir.path(), [](auto) {});
    sheet->setSources({touch("bad.txt")});
    sheet->outField->setText(dir.filePath("bad.zip"));
    // The last sheet checks that a volume size volumeSize refuses stops confirm with its own
    // message.
    sheet->volumePopup->setCurrentText("很大");
    sheet->confirm();
    QCOMPARE(alerts().last().message, QString("分卷大小无效，请输入例如 250 MB 或 1.5 GB。"));
    sheet->finish(false);
  }

  // Each row pairs the engine's JSON answer with the status line and the alert expected after it;
  // an empty alert means none is shown.
  void answers_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("alert");
    QTest::newRow("done") << QByteArray(R"({"ok":true,"files":12})") << "压缩完成 · 12 个文件 → 照片.zip" << "";
    // A split archive is named by its first part, the file that exists.
    QTest::newRow("split") << QByteArray(R"({"ok":true,"files":3,"outputs":["/d/照片.zip.001","/d/照片.zip.002"]})")
                           << "压缩完成 · 3 个文件 → 照片.zip.001" << "";
    QTest::newRow("cancelled") << QByteArray(R"({"ok":false,"cancelled":true,"code":"cancelled"})") << "已取消压缩"
                               << "";
    QTest::newRow("failed") << QByteArray(R"({"ok":false,"code":"io","message":"不能写入"})") << "压缩失败"
                            << "不能写入";
  }
  void answers() {
    QFETCH(QByteArray, answer);
    QFETCH(QString, status);
    QFETCH(QString, alert);
    // The fake's create answer is set before the action runs; createAction presents the sheet,
    // which is then the newest of the live sheets.
    fake::set("create", answer);
    c->createAction();
    auto* sheet = qobject_cast<CreateSheet*>(FormSheet::aliveSheets().last());
    QVERIFY(sheet);
    QCOMPARE(sheet->defaultDir, QDir::homePath());  // nothing open: the home folder
    sheet->setSources({touch("s.txt")});
    sheet->outField->setText(dir.filePath("照片.zip"));
    sheet->confirm();
    QVERIFY(settle(*c));
    QCOMPARE(c->statusText(), status);
    QCOMPARE(alerts().isEmpty() ? QString() : alerts().last().message, alert);
    // The output is revealed only after a completed run without an alert: once for done and split,
    // never for cancelled or failed.
    QCOMPARE(revealed.size(), alert.isEmpty() && status.startsWith("压缩完成") ? 1 : 0);
    const QJsonObject request = QJsonDocument::fromJson(fake::requests().last()).object();
    // With no volume chosen the request still has a volume key, holding null, and lists the single
    // source.
    QVERIFY(request.contains("volume") && request.value("volume").isNull());
    QCOMPARE(request.value("sources").toArray().size(), 1);
  }

  // While the session is busy createAction opens no sheet, measured by the count of live sheets;
  // busy is cleared again before cleanup settles the controller.
  void nothingWhileBusy() {
    c->session->setBusy(true);
    const int before = FormSheet::aliveSheets().size();
    c->createAction();
    QCOMPARE(FormSheet::aliveSheets().size(), before);
    c->session->setBusy(false);
  }
};

QTEST_MAIN(CreationTest)
#include "creation_test.moc"
