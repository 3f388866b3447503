// Sizes, times, percentages, icons and the recent-archives list.
#include <QDateTime>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "archive_model.h"
#include "ui_helpers.h"

// Covers UI formatting helpers, the archive extension list, icons and Recents. Settings are
// redirected to a temporary folder.
class UiHelpersTest : public QObject {
  Q_OBJECT
  QTemporaryDir settingsDir;

 private slots:
  void initTestCase() {
    // Default QSettings objects now use INI files under the temporary folder, named by the
    // organization and application set next.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    QCoreApplication::setOrganizationName("vellox-test");
    QCoreApplication::setApplicationName("ui-helpers");
  }
  // Each test starts with an empty recent list.
  void init() { Recents::clear(); }

  void sizes_data() {
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << quint64(0) << "0 B";
    QTest::newRow("1023") << quint64(1023) << "1023 B";
    QTest::newRow("1024") << quint64(1024) << "1.0 KB";
    QTest::newRow("1536") << quint64(1536) << "1.5 KB";
    // 102399 / 1024 = 99.999, which is below 100 and so keeps one decimal, printed as "100.0 KB".
    // Exactly 102400 reaches 100, which drops the decimal.
    QTest::newRow("just under 100 KB") << quint64(102399) << "100.0 KB";
    QTest::newRow("100 KB") << quint64(102400) << "100 KB";
    // 1048575 / 1024 = 1023.999. That is still under 1 MB, so it is shown as "1024 KB".
    QTest::newRow("just under 1 MB") << quint64(1048575) << "1024 KB";
    QTest::newRow("1 MB") << quint64(1048576) << "1.0 MB";
    QTest::newRow("1 TB") << (quint64(1) << 40) << "1.0 TB";
    // 2^64 − 1 bytes is just under 2^64 / 2^50 = 16384 PB.
    QTest::newRow("largest") << ~quint64(0) << "16384 PB";
  }
  void sizes() {
    QFETCH(quint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(UI::fmtSize(bytes), text);
  }

  void timesAndPercentages() {
    QCOMPARE(UI::fmtTime(0), QString("—"));
    const qint64 t = 1700000000;
    // The expected text is built from the same seconds in local time, so the check holds in any
    // time zone.
    QCOMPARE(UI::fmtTime(t), QDateTime::fromSecsSinceEpoch(t).toString("yyyy-MM-dd HH:mm"));
    QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d$").match(UI::fmtTime(t)).hasMatch());
    // A zero on either side gives a dash. The result is the second number over the first: 1 of 3
    // is 33%, and 30 of 10 is 300%.
    QCOMPARE(UI::pct(0, 5), QString("—"));
    QCOMPARE(UI::pct(5, 0), QString("—"));
    QCOMPARE(UI::pct(3, 1), QString("33%"));
    QCOMPARE(UI::pct(10, 30), QString("300%"));  // grew when packed
  }

  void archiveTypes() {
    QCOMPARE(archiveExtensions(), (QStringList{"zip", "7z", "rar", "tar", "gz", "tgz", "bz2", "xz", "zst"}));
    // The first filter lists the patterns separated by spaces.
    QVERIFY(UI::fromExtensions({"zip", "7z"}).first().contains("*.zip *.7z"));
  }

  void iconsAreNeverNull() {
    Entry plain;
    plain.index = 1;
    plain.path = "noext";
    Entry unknown = plain;
    unknown.path = "a/b.zzqqxx";
    Entry folder;
    // With index −1 and no path, this entry is the test's folder case.
    folder.index = -1;
    QVERIFY(!UI::icon(plain, 16).isNull());
    QVERIFY(!UI::icon(unknown, 16).isNull());
    QVERIFY(!UI::icon(folder, 16).isNull());
    QVERIFY(!UI::symbol("no.such.symbol").isNull());
  }

  void recentsMoveToFrontAndKeepTwelve() {
    Recents::add("/a");
    Recents::add("/b");
    // Adding /a again moves it to the front without making a second copy.
    Recents::add("/a");
    QCOMPARE(Recents::all(), (QStringList{"/a", "/b"}));
    // Fifteen distinct paths are added in all, and twelve are kept: /p12 down to /p1 remain, while
    // /p0, /a and /b drop off.
    for (int i = 0; i < 13; ++i) Recents::add(QString("/p%1").arg(i));
    const QStringList all = Recents::all();
    QCOMPARE(all.size(), 12);
    QCOMPARE(all.first(), QString("/p12"));
    QCOMPARE(all.last(), QString("/p1"));
    Recents::clear();
    QCOMPARE(Recents::all(), QStringList());
  }

  void recentsWithAForeignElementReadAsEmpty() {
    // Because one element is not a string, the whole stored list reads as empty, and the next add
    // starts a new list.
    QSettings().setValue("recentArchives", QVariantList{QString("/a"), 5});
    QCOMPARE(Recents::all(), QStringList());
    Recents::add("/z");
    QCOMPARE(Recents::all(), QStringList{"/z"});
  }
};

QTEST_MAIN(UiHelpersTest)
#include "ui_helpers_test.moc"
