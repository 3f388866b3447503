// The bridge: request texts with their null keys, bridge errors, and every answer freed once.
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include "fake_engine.h"
#include "vx_bridge.h"

class BridgeTest : public QObject {
  Q_OBJECT

  static QJsonObject lastRequest() { return QJsonDocument::fromJson(fake::requests().last()).object(); }

 private slots:
  void init() { fake::install(); }

  void optionalKeysAreSentAsNull() {
    fake::set("list", R"({"ok":true,"entries":[]})");
    Vx::list("/a.zip", std::nullopt, "auto");
    QJsonObject r = lastRequest();
    QVERIFY(r.contains("password"));
    QVERIFY(r.value("password").isNull());
    QCOMPARE(r.value("path").toString(), QString("/a.zip"));
    QCOMPARE(r.value("charset").toString(), QString("auto"));

    Vx::extract("/a.zip", "/out", std::nullopt, QString("pw"), "gbk", "rename");
    r = lastRequest();
    QVERIFY(r.contains("entries") && r.value("entries").isNull());
    QCOMPARE(r.value("password").toString(), QString("pw"));
    QCOMPARE(r.value("overwrite").toString(), QString("rename"));
    QCOMPARE(r.value("dest").toString(), QString("/out"));

    Vx::extract("/a.zip", "/out", QList<qint64>{7, 2, 9}, std::nullopt, "auto", "skip");
    QCOMPARE(lastRequest().value("entries").toArray(), (QJsonArray{7, 2, 9}));  // caller's order kept

    Vx::create("/new.7z", {"/x", "/y"}, "7z", 5, std::nullopt, std::nullopt, "utf8");
    r = lastRequest();
    QVERIFY(r.contains("volume") && r.value("volume").isNull());
    QVERIFY(r.contains("password") && r.value("password").isNull());
    QCOMPARE(r.value("level").toInt(), 5);
    QCOMPARE(r.value("sources").toArray(), (QJsonArray{"/x", "/y"}));
    QCOMPARE(r.value("encrypt_names"), QJsonValue(true));
    Vx::create("/new.7z", {"/x"}, "7z", 5, QString("pw"), std::nullopt, "utf8", false);
    QCOMPARE(lastRequest().value("encrypt_names"), QJsonValue(false));

    Vx::create("/new.zip", {"/x"}, "zip", 9, QString("s"), qint64(1048576), "auto");
    QCOMPARE(lastRequest().value("volume").toInteger(), 1048576);
    QCOMPARE(fake::state().outstanding.load(), 0);
  }

  void unreadableAnswersBecomeBridgeErrors_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("message");
    QTest::newRow("short text") << QByteArray("oops") << QString("bad-json:oops");
    const QByteArray longText = QByteArray(200, 'x') + QByteArray(300, 'y');
    QTest::newRow("500 characters") << longText << QString("bad-json:") + QString(120, u'x');
    QTest::newRow("array") << QByteArray("[1,2]") << QString("bad-json:[1,2]");
    QTest::newRow("string") << QByteArray("\"ok\"") << QString("bad-json:\"ok\"");
    QTest::newRow("null") << QByteArray("null") << QString("bad-json:null");
    QTest::newRow("not utf-8") << QByteArray("{\"ok\":\"\xff\"}") << QString("bad-json:{\"ok\":\"\uFFFD\"}");
    const QByteArray cjk = QString(130, u'错').toUtf8();
    QTest::newRow("120 characters, not bytes") << cjk << QString("bad-json:") + QString(120, u'错');
  }

  void unreadableAnswersBecomeBridgeErrors() {
    QFETCH(QByteArray, answer);
    QFETCH(QString, message);
    fake::set("test", answer);
    const QJsonObject a = Vx::test("/a.zip", std::nullopt, "auto");
    QCOMPARE(a.size(), 3);
    QCOMPARE(a.value("ok"), QJsonValue(false));
    QCOMPARE(a.value("code").toString(), QString("ffi"));
    QCOMPARE(a.value("message").toString(), message);
    QCOMPARE(fake::state().outstanding.load(), 0);
    QCOMPARE(fake::state().freed.load(), 1);
  }

  void engineAnswersPassThroughUnchanged() {
    fake::set("list", R"({"ok":false,"code":"wrong_password","message":"密码错误：x"})");
    const QJsonObject a = Vx::list("/a.zip", QString("p"), "auto");
    QCOMPARE(a.value("code").toString(), QString("wrong_password"));
    QCOMPARE(a.value("message").toString(), QString("密码错误：x"));
  }

  void nullReturns() {
    fake::state().returnNull = true;
    QCOMPARE(Vx::list("/a", std::nullopt, "auto").value("message").toString(), QString("null-return"));
    QCOMPARE(Vx::probe("/a").value("message").toString(), QString("null"));
    QCOMPARE(Vx::extractEntry("/a", 1, "/d", std::nullopt, "auto").value("message").toString(), QString("null"));
    QCOMPARE(Vx::progress(), QJsonObject());
    QCOMPARE(fake::state().freed.load(), 0);
  }

  void unconvertibleTexts() {
    const QString lone = QString(QChar(0xD800));  // an unpaired surrogate has no UTF-8 form
    QCOMPARE(Vx::probe(lone).value("message").toString(), QString("null"));
    QCOMPARE(Vx::extractEntry("/a", 0, lone, std::nullopt, "auto").value("message").toString(), QString("null"));
    QVERIFY(fake::requests().isEmpty());  // the engine was never called
  }

  void plainCalls() {
    fake::set("probe", "[]");
    QCOMPARE(Vx::probe("/a").value("message").toString(), QString("bad-json"));  // no excerpt here
    fake::set("extractEntry", R"({"ok":true})");
    QVERIFY(Vx::extractEntry("/a.zip", 42, "/tmp/d", std::nullopt, "gbk").value("ok").toBool());
    QCOMPARE(fake::requests().last(), QByteArray("/a.zip|42|/tmp/d||gbk"));  // no password: empty string
    QCOMPARE(fake::state().outstanding.load(), 0);
    QCOMPARE(fake::state().freed.load(), 2);
  }

  void progressNeverReportsAnError() {
    fake::set("progress", "garbage");
    QCOMPARE(Vx::progress(), QJsonObject());
    fake::set("progress", R"({"bytes_done":1,"bytes_total":3})");
    QCOMPARE(Vx::progress().value("bytes_total").toInt(), 3);
    QCOMPARE(fake::state().outstanding.load(), 0);
    Vx::cancel();
    QCOMPARE(fake::state().cancels.load(), 1);
  }
};

QTEST_GUILESS_MAIN(BridgeTest)
#include "bridge_test.moc"
