// The archive's properties window: its rows and the digests computed on request.
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "properties_window.h"
#include "ui_helpers.h"

// Covers Properties::rows, digests and methods, and the window built by Properties::show.
class PropertiesTest : public QObject {
  Q_OBJECT
  QTemporaryDir dir;

  // Builds an entry with only its path, size and folder flag set.
  static Entry entry(const QString& path, quint64 size, bool isDir = false) {
    Entry e;
    e.path = path;
    e.size = size;
    e.isDir = isDir;
    return e;
  }

 private slots:
  void rowsAndDigests() {
    const QString path = dir.filePath("set.zip");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Three bytes, so the archive size reads "3 B" and the digests below are the standard MD5 and
    // SHA-256 of "abc".
    f.write("abc");
    f.close();
    Archive a;
    a.path = path;
    a.namesRead = "gbk";
    auto listing = std::make_shared<Listing>();
    listing->format = "zip";
    // 4000 / 1024 = 3.906…, shown as "3.9 KB".
    listing->totalSize = 4000;
    // 1000 of 4000 gives the 25% compression ratio.
    listing->totalCompressed = 1000;
    listing->encrypted = true;
    // Folders count once whether they have a record or are only named by their files.
    listing->entries = {entry("docs/", 0, true), entry("docs/a.txt", 1000), entry("docs/deep/b.txt", 3000), entry("c.txt", 0)};
    a.listing = listing;
    const auto rows = Properties::rows(a);
    QHash<QString, QString> by;
    for (const auto& [label, value] : rows) by.insert(label, value);
    QCOMPARE(by.value("名称"), QString("set.zip"));
    QCOMPARE(by.value("格式"), QString("ZIP"));
    // This is the size of the file on disk, not a total taken from the listing.
    QCOMPARE(by.value("压缩包大小"), QString("3 B"));
    QCOMPARE(by.value("原始大小"), QString("3.9 KB"));
    QCOMPARE(by.value("文件"), QString("3"));
    QCOMPARE(by.value("文件夹"), QString("2"));
    QCOMPARE(by.value("加密"), QString("是"));
    QCOMPARE(by.value("文件名编码"), QString("gbk"));
    QCOMPARE(by.value("压缩率"), QString("25%"));
    QCOMPARE(by.value("压缩方法"), QString("—"));  // a format that names none

    const auto d = Properties::digests(path);
    QVERIFY(d);
    QCOMPARE(d->md5, QString("900150983cd24fb0d6963f7d28e17f72"));
    QCOMPARE(d->sha256, QString("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // A file that does not exist yields an empty result.
    QVERIFY(!Properties::digests(dir.filePath("missing.zip")));

    // The window computes them only when asked.
    QPointer<QDialog> window = Properties::show(a, nullptr);
    auto* md5 = window->findChild<QLabel*>("md5");
    QCOMPARE(md5->text(), QString("—"));
    window->findChild<QPushButton*>("computeDigests")->click();
    // QTRY is used because the digests appear after the click on the window's own schedule.
    QTRY_COMPARE(md5->text(), d->md5);
    // No comment box is shown, because this listing has no comment.
    QVERIFY(!window->findChild<QPlainTextEdit*>("comment"));
    window->close();
    // The QPointer becoming null shows that closing deletes the dialog.
    QTRY_VERIFY(!window);
  }

  void methodsAndComment() {
    Archive a;
    a.path = dir.filePath("m.zip");
    auto listing = std::make_shared<Listing>();
    listing->format = "zip";
    listing->comment = "第一行\n第二行";
    // Seven methods, with a repeat and a blank. The distinct non-empty ones in order are Deflate,
    // Store, LZMA, BZip2, XZ; four are shown, and 等 marks that XZ remains.
    const QStringList methods{"Deflate", "Store", "Deflate", "", "LZMA", "BZip2", "XZ"};
    for (const QString& m : methods) {
      listing->entries << entry("f" + QString::number(listing->entries.size()), 1);
      listing->entries.last().method = m;
    }
    a.listing = listing;
    QCOMPARE(Properties::methods(a), QString("Deflate、Store、LZMA、BZip2 等"));
    // The first four entries leave Deflate, Store, Deflate and a blank, which gives two names and
    // no 等.
    listing->entries.resize(4);
    QCOMPARE(Properties::methods(a), QString("Deflate、Store"));
    QPointer<QDialog> window = Properties::show(a, nullptr);
    auto* comment = window->findChild<QPlainTextEdit*>("comment");
    QVERIFY(comment);
    QVERIFY(comment->isReadOnly());
    QCOMPARE(comment->toPlainText(), listing->comment);
    window->close();
    QTRY_VERIFY(!window);
  }
};

QTEST_MAIN(PropertiesTest)
#include "properties_test.moc"
