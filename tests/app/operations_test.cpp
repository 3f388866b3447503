// The operation runner, progress polling and cancelling; the integrity test and the refresh.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMainWindow>
#include <QProgressBar>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include "window_support.h"

using namespace support;

// init opens a fresh window for every test and cleanup closes it. The temporary directory is
// shared by all tests and holds their files and settings.
class OperationsTest : public QObject {
  Q_OBJECT
  QTemporaryDir dir;
  std::unique_ptr<MainController> c;

  // Creates an empty file, because the listing shown for it comes from the fake's "list" answer
  // and not from the file. The result of open is not checked.
  QString touch(const QString& name) {
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    return path;
  }

 private slots:
  // isolateSettings runs once per test case, with settings under the temporary directory.
  void initTestCase() { isolateSettings(dir.path(), "operations"); }
  void init() {
    c = openWindow();
  }
  void cleanup() { closeWindow(c); }

  void secondOperationIsRefused() {
    fake::set("list", listing({"a.txt"}));
    QVERIFY(open(*c, touch("a.zip")));
    // While holdTest is true, the fake's test call keeps sleeping, so the first operation stays
    // running until the flag clears.
    fake::state().holdTest = true;
    fake::set("test", R"({"ok":true,"files":1,"warnings":[]})");
    c->runOperation("正在解压", [] { return Vx::test("/x", std::nullopt, "auto"); }, [](const QJsonObject&) {});
    // QPointer reads null once the timer is deleted. The later check then shows that the timer
    // went away after the operation ended.
    QPointer<QTimer> timer = c->operations->pollTimer();
    QVERIFY(timer);
    QJsonObject refused;
    bool called = false;
    c->runOperation("正在校验完整性", [] { return QJsonObject{{"ok", true}}; },
                    [&](const QJsonObject& a) {
                      refused = a;
                      called = true;
                    });
    // The refusal arrives through the callback before runOperation returns.
    QVERIFY(called);  // synchronously, before runOperation returned
    QCOMPARE(refused, (QJsonObject{{"ok", false}, {"message", "已有任务在进行中"}}));
    // The running operation keeps its own poll timer, and its status line is left as it was.
    QCOMPARE(c->operations->pollTimer(), timer.data());
    QVERIFY(c->isBusy());
    QCOMPARE(c->statusText(), QString("正在解压"));
    // The test command shows its own failure text for the refusal.
    c->session->setBusy(true);
    c->testAction();
    QCOMPARE(alerts().last().title, QString("校验未通过"));
    QCOMPARE(alerts().last().message, QString("已有任务在进行中"));
    fake::state().holdTest = false;
    QVERIFY(settle(*c));
    QVERIFY(!c->operations->pollTimer());
    QVERIFY(progressOf(*c)->isHidden());
  }

  // Each row holds a progress snapshot, the expected status line and the expected bar percentage.
  // A bar of -1 means the bar must stay indeterminate.
  void pollTexts_data() {
    QTest::addColumn<QByteArray>("snapshot");
    QTest::addColumn<QString>("status");
    QTest::addColumn<double>("bar");
    QTest::newRow("bytes with entry") << QByteArray(R"({"bytes_total":100,"bytes_done":42,"current":"docs/readme.txt"})")
                                      << "正在解压 42% · docs/readme.txt" << 42.0;
    // 1 of 3 bytes gives 33.33 for the bar, which is checked within 0.01, while the text shows
    // 33%.
    QTest::newRow("a third") << QByteArray(R"({"bytes_total":3,"bytes_done":1})") << "正在解压 33%" << 33.33;
    QTest::newRow("done") << QByteArray(R"({"bytes_total":100,"bytes_done":100})") << "正在解压 100%" << 100.0;
    // With bytes_total at 0, files are used instead: 3 of 10 gives "3/10" and a bar of 30.
    QTest::newRow("files only") << QByteArray(R"({"bytes_total":0,"files_total":10,"files_done":3,"current":"x"})")
                                << "正在解压 3/10" << 30.0;
    QTest::newRow("no totals") << QByteArray(R"({"bytes_total":0,"files_total":0})") << "正在解压" << -1.0;
    QTest::newRow("empty") << QByteArray("{}") << "正在解压" << -1.0;
    // A snapshot that is not JSON leaves just the operation's label.
    QTest::newRow("unreadable") << QByteArray("nonsense") << "正在解压" << -1.0;
  }

  void pollTexts() {
    QFETCH(QByteArray, snapshot);
    QFETCH(QString, status);
    QFETCH(double, bar);
    fake::state().holdTest = true;
    c->runOperation("正在解压", [] { return Vx::test("/x", std::nullopt, "auto"); }, [](const QJsonObject&) {});
    fake::set("progress", snapshot);
    // Calling poll directly applies the snapshot at once, with no wait for the timer.
    c->operations->poll();
    QCOMPARE(c->statusText(), status);
    if (bar < 0) {
      // A maximum of 0 is QProgressBar's busy mode.
      QCOMPARE(progressOf(*c)->maximum(), 0);  // still indeterminate
    } else {
      QVERIFY(qAbs(c->progressValue() - bar) < 0.01);
    }
    fake::state().holdTest = false;
    QVERIFY(settle(*c));
  }

  void cancelAndCompletion() {
    fake::set("list", listing({"a.txt"}));
    QVERIFY(open(*c, touch("a.zip")));
    fake::state().holdTest = true;
    bool done = false;
    c->runOperation("正在解压", [] { return Vx::test("/x", std::nullopt, "auto"); },
                    [&](const QJsonObject&) { done = true; });
    QVERIFY(cancelButtonOf(*c)->isVisible());
    // Cancelling calls the engine's cancel exactly once, switches the line to the cancelling text
    // and disables the button.
    c->cancelOperation();
    QCOMPARE(fake::state().cancels.load(), 1);
    QCOMPARE(c->statusText(), QString("正在取消…"));
    QVERIFY(!cancelButtonOf(*c)->isEnabled());
    // Progress still coming in while the engine stops neither moves the bar nor replaces the line.
    const double before = c->progressValue();
    fake::set("progress", R"({"bytes_total":10,"bytes_done":5})");
    c->operations->poll();
    QCOMPARE(c->statusText(), QString("正在取消…"));
    QCOMPARE(c->progressValue(), before);
    fake::state().holdTest = false;
    QVERIFY(settle(*c));
    QVERIFY(done);
    QVERIFY(cancelButtonOf(*c)->isHidden());
    QVERIFY(cancelButtonOf(*c)->isEnabled());
    // Once the operation ends, the bar returns to 0, the cancel button is hidden and enabled
    // again, and the window is no longer busy.
    QCOMPARE(c->progressValue(), 0.0);
    QVERIFY(!c->isBusy());
  }

  // The quit question goes away by itself when the operation it asks about ends, and the window closes.
  void quitQuestionEndsWithTheOperation() {
    fake::set("list", listing({"a.txt"}));
    QVERIFY(open(*c, touch("q.zip")));
    fake::state().holdTest = true;
    c->runOperation("正在校验", [] { return Vx::test("/x", std::nullopt, "auto"); }, [](const QJsonObject&) {});
    // The operation is released 200 ms in, while confirmClose is still showing its question.
    QTimer::singleShot(200, [] { fake::state().holdTest = false; });
    // Should the question stay, "继续" is pressed after a while so the test fails instead of hanging.
    bool stayed = false;
    // If the question is still up after four seconds, this presses "继续" so the test fails instead
    // of blocking.
    QTimer::singleShot(4000, [&stayed] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        stayed = true;
        for (QAbstractButton* b : box->buttons())
          if (b->text() == "继续") b->click();
      }
    });
    // confirmClose must return true once the operation ends on its own. No cancel may be sent to
    // the engine.
    QVERIFY(c->confirmClose());
    QVERIFY(!stayed);
    QCOMPARE(fake::state().cancels.load(), 0);
  }

  // A refused password is asked for as often in every flow, and a flow that gives up says so once.
  void everyFlowAsksForAPasswordAsOften_data() {
    QTest::addColumn<QString>("flow");
    QTest::addColumn<QString>("status");
    QTest::newRow("extract") << "extract" << "解压失败";
    QTest::newRow("delete") << "delete" << "删除失败";
    QTest::newRow("preview") << "preview" << "该条目无法解出，可能需要密码";
    QTest::newRow("test") << "test" << "校验未通过";
  }

  void everyFlowAsksForAPasswordAsOften() {
    QFETCH(QString, flow);
    QFETCH(QString, status);
    // The fake's listing marks the archive as 7z, so every flow below starts from a
    // password-protected archive.
    fake::set("list", listing({"a.txt", "b.txt"}, "7z", -1, true));
    QVERIFY(open(*c, touch("locked.7z")));
    const QByteArray wrong = R"({"ok":false,"code":"wrong_password","message":"密码错误"})";
    // Every engine call that can take a password answers wrong_password, so each flow keeps asking
    // until it gives up.
    for (const char* name : {"extract", "update", "test", "extractEntry"}) fake::set(name, wrong);
    QStringList typed;
    c->passwordPrompt = [&](bool wrong) -> std::optional<QString> {
      // The prompt declines when it is not told the last password was wrong. Otherwise it returns
      // a new "tryN" and records it.
      if (!wrong) return std::nullopt;  // every answer of the fake engine says wrong
      typed << QString("try%1").arg(typed.size());
      return typed.last();
    };
    c->deletePrompt = [](const QString&, const QString&) { return true; };
    tableOf(*c)->selectRow(0);
    if (flow == "extract")
      c->performExtract({std::nullopt, dir.filePath("out"), "rename", "auto", std::nullopt, false, false, "解压完成"});
    else if (flow == "delete")
      c->deleteSelected();
    else if (flow == "preview")
      c->quickPreview();
    else
      c->testAction();
    QVERIFY(settle(*c));
    // Each flow must ask exactly kPasswordTries times and then show its own failure text.
    QCOMPARE(typed.size(), kPasswordTries);
    QCOMPARE(c->statusText(), status);
    // The last password typed went to the engine.
    QVERIFY(fake::requests().last().contains(typed.last().toUtf8()));
  }

  void testTexts_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("alert");
    QTest::newRow("sound") << QByteArray(R"({"ok":true,"files":3,"warnings":[]})") << "校验通过 · 3 个文件完好" << "";
    QTest::newRow("warnings") << QByteArray(R"({"ok":true,"files":3,"warnings":["CRC 不符：a"]})")
                              << "校验完成 · 3 个文件 · 1 项告警" << "";
    // An answer with no "ok" fails the test and shows its message in the alert. Without a message,
    // the alert falls back to "未知错误".
    QTest::newRow("failure with message") << QByteArray(R"({"message":"归档已损坏：x"})") << "校验未通过"
                                          << "归档已损坏：x";
    QTest::newRow("failure without message") << QByteArray(R"({"ok":false})") << "校验未通过" << "未知错误";
  }

  void testTexts() {
    QFETCH(QByteArray, answer);
    QFETCH(QString, status);
    QFETCH(QString, alert);
    fake::set("list", listing({"a.txt"}));
    QVERIFY(open(*c, touch("a.zip")));
    fake::set("test", answer);
    c->testAction();
    QVERIFY(settle(*c));
    QCOMPARE(c->statusText(), status);
    if (alert.isEmpty()) {
      // Success and warning answers change only the status line and raise no alert.
      QVERIFY(alerts().isEmpty());
    } else {
      QCOMPARE(alerts().last().title, QString("校验未通过"));
      QCOMPARE(alerts().last().message, alert);
    }
  }

  void testWithoutArchive() {
    // With no archive open, testAction raises one alert and starts nothing.
    c->testAction();
    QCOMPARE(alerts().size(), 1);
    QCOMPARE(alerts().last().title, QString("未打开压缩包"));
    QCOMPARE(alerts().last().message, QString("先打开一个压缩包。"));
    QVERIFY(!c->isBusy());
  }

  void refreshKeepsTheFolder() {
    fake::set("list", listing({"docs/a.txt", "docs/b.txt"}));
    QVERIFY(open(*c, touch("r.zip")));
    // After navigating into "docs", the history holds the root, and the check below shows the
    // refresh keeps it.
    c->navigate("docs", true);
    fake::set("list", listing({"docs/a.txt", "docs/b.txt", "docs/c.txt", "top.txt"}));
    c->refreshAction();
    QCOMPARE(c->statusText(), QString("正在刷新…"));
    QVERIFY(settle(*c));
    QCOMPARE(c->session->archive.cwd, QString("docs"));
    // The current folder "docs" now has three files; the status counts all four entries of the new
    // listing.
    QCOMPARE(c->shown().size(), 3);
    QCOMPARE(c->statusText(), QString("已刷新 · 4 项"));
    QCOMPARE(c->session->navStack, QStringList{""});  // history survives the new listing

    // A failed refresh keeps the old model and its status text.
    fake::set("list", R"({"ok":false,"code":"io","message":"gone"})");
    // Cancelling while nothing runs must not leave the cancel button disabled for the refresh that
    // follows.
    c->cancelOperation();  // pressing cancel meanwhile must not leave the button disabled
    c->refreshAction();
    QVERIFY(settle(*c));
    QCOMPARE(c->statusText(), QString("正在刷新…"));
    QCOMPARE(c->session->archive.listing->entries.size(), 4);
    QVERIFY(cancelButtonOf(*c)->isEnabled());
    // A failed refresh raises no alert, and the four entries listed before stay in the model.
    QVERIFY(alerts().isEmpty());
  }
};

// These tests show windows and message boxes, so they need a full QApplication main.
QTEST_MAIN(OperationsTest)
#include "operations_test.moc"
