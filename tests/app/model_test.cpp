// The archive model: entries read leniently, the folder tree the paths imply, its order.
#include <QJsonDocument>
#include <QtTest>

#include "archive_model.h"
#include "archive_session.h"
#include "fake_engine.h"
#include "json_read.h"
#include "listing_read.h"

// Registering Entry as a meta-type lets QList<Entry> serve as a QTest data column, which
// treeFromPaths_data adds and treeFromPaths fetches.
Q_DECLARE_METATYPE(Entry)

namespace {

// Builds a bare Entry for the tree tests. The name is the part after the last '/', so "docs/" gets
// an empty name and "a/b.txt" gets "b.txt". The index is always 0 and the other fields keep their
// defaults.
Entry file(const QString& path, bool dir = false) {
  Entry e;
  e.index = 0;
  e.path = path;
  e.name = path.section(u'/', -1);
  e.isDir = dir;
  return e;
}

// Every field of every entry, one line each, so a difference shows where it is.
QStringList describe(const QList<Entry>& entries) {
  // The multi-argument arg(path, name, attrs) fills %2, %3 and %4 in one call, because %1 is
  // already taken by the index. The crc and method go in a second string joined after the first
  // nine fields.
  QStringList out;
  for (const Entry& e : entries)
    out << QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9")
               .arg(e.index)
               .arg(e.path, e.name, e.attrs)
               .arg(e.isDir)
               .arg(e.size)
               .arg(e.compressed)
               .arg(e.modified)
               .arg(e.encrypted)
           + QStringLiteral("|%1|%2").arg(e.crc).arg(e.method);
  return out;
}

// Lists only the given level and not the children, so callers can check sibling order on its own.
QStringList paths(const std::vector<std::shared_ptr<DirNode>>& nodes) {
  QStringList out;
  for (const auto& n : nodes) out << n->path;
  return out;
}

// Every node's path, depth first, to compare whole trees.
QStringList flatten(const std::vector<std::shared_ptr<DirNode>>& nodes) {
  QStringList out;
  // Each parent comes before its subtree. For example, nodes "a" (with child "a/b") and "abs"
  // flatten to a, a/b, abs.
  for (const auto& n : nodes) out << n->path << flatten(n->children);
  return out;
}

// Answers for comparing the listing's two readers: name, text, and whether the
// streaming pass takes the text by itself (without handing it to the general
// reader).
struct ListingText {
  const char* name;
  QByteArray text;
  // When true, ListingRead::readStreaming must return a value for this text; listingReadersAgree
  // checks this with has_value().
  bool streams;
};

QList<ListingText> listingTexts() {
  QList<ListingText> rows;
  // One well-formed record with a null crc and a non-Latin path. It is reused as the first entry
  // of the engine-style answer.
  const QByteArray entry =
      R"({"attrs":"-rw-r--r--","compressed":5,"crc":null,"encrypted":false,"index":0,"is_dir":false,)"
      R"("modified":1700000000,"name":"b.txt","path":"目录/b.txt","size":12})";
  // total_size is the largest unsigned 64-bit value, one entry is a folder with a negative time,
  // and only the third entry carries a method. Both readers must agree on all of this.
  rows.push_back(
      {"engine's answer",
       (R"({"encrypted":true,"entries":[)" + entry +
        R"(,{"attrs":"D","compressed":0,"crc":7,"encrypted":)"
        R"(true,"index":1,"is_dir":true,"modified":-5,"name":"目录","path":"目录","size":0})"
        R"(,{"attrs":"A","compressed":3,"crc":9,"encrypted":true,"index":2,"is_dir":false,"method":"AES-256 Deflate",)"
        R"("modified":0,"name":"c","path":"c","size":6}],"format":"zip",)"
        R"("ok":true,"total_compressed":5,"total_size":18446744073709551615})"),
       true});
  // The array mixes non-objects (7, null, [1], "s") with records whose values have the wrong type
  // or are out of range. The streaming reader must keep and drop exactly what the general reader
  // does.
  rows.push_back({"lenient fields", QByteArray(R"({"ok":true,"entries":[
    {"path":"no-index"}, {"index":"2","path":"string-index"}, {"index":1.5,"path":"fraction"}, 7, null, [1], "s",
    {"index":3,"path":"big","size":10000000000000000000,"compressed":-4,"is_dir":"yes","name":5,"attrs":{}},
    {"index":4,"path":"max","size":18446744073709551615,"compressed":18446744073709551615},
    {"index":5.0,"modified":1e3,"size":-0,"compressed":2.5,"encrypted":1},
    {"index":-9223372036854775808,"modified":9223372036854775808,"size":9223372036854775807},
    {"index":6,"size":1E2,"compressed":1e19,"modified":[{"deep":[true,false,null]}]},
    {"index":7,"method":5}, {"index":8,"method":"Store"}]})"),
                  true});
  // Both "ok" and "entries" appear twice, as do keys inside a record. Going by the row name, the
  // last occurrence of each key counts, so the second entries array replaces the first.
  rows.push_back({"the last of duplicate keys",
                  QByteArray(R"({"ok":false,"ok":true,"entries":[{"index":1,"path":"a","path":5,"index":2},)"
                             R"({"index":1,"index":"x"}],"entries":[{"index":9,"path":"second"}]})"),
                  true});
  // When "entries" is an object rather than an array, the listing test expects an empty list,
  // because it only parses arrays.
  rows.push_back({"entries of another type", QByteArray(R"({"ok":true,"entries":{"index":1}})"), true});
  rows.push_back({"error answer",
                  QByteArray(R"({"ok":false,"code":"wrong_password","message":"密码错误","extra":[1,{"a":null}]})"),
                  true});
  rows.push_back(
      {"escapes",
       QByteArray(R"({"ok":true,"entr\u0069es":[{"ind\u0065x":1,"path":"a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00",)"
                  R"("na\u006de":"\u0000"}]})"),
       true});
  // Where only the general reader gives an answer, it decides.
  rows.push_back(
      {"lone surrogate escape", QByteArray(R"({"ok":true,"entries":[{"index":1,"path":"\ud800"}]})"), false});
  // JSON forbids an unescaped control character inside a string, so the streaming pass gives no
  // value here. The bridge's answer then comes from the general reader alone.
  rows.push_back(
      {"raw tab in a string", QByteArray("{\"ok\":true,\"entries\":[{\"index\":1,\"path\":\"a\tb\"}]}"), false});
  // This integer is one past the 64-bit range, so the streaming reader cannot hold it and leaves
  // the row to the general reader.
  rows.push_back({"integer beyond 64 bits",
                  QByteArray(R"({"ok":true,"entries":[{"index":1,"size":18446744073709551616}]})"), false});
  rows.push_back({"no fraction digits", QByteArray(R"({"ok":true,"entries":[{"index":1.,"size":1.e5}]})"), false});
  // Neither takes these: the answer is the bad-json excerpt.
  rows.push_back({"trailing text", QByteArray(R"({"ok":true,"entries":[]} {"ok":false})"), false});
  // The text stops inside an entry with no closing brackets, so neither reader can finish and the
  // answer is the bad-json excerpt.
  rows.push_back({"cut short", QByteArray(R"({"ok":true,"entries":[{"index":1,"path":"a")"), false});
  rows.push_back(
      {"bad literal in a skipped member", QByteArray(R"({"ok":true,"entries":[{"index":1,"crc":tru}]})"), false});
  rows.push_back(
      {"bad array in a skipped member", QByteArray(R"({"ok":true,"entries":[{"index":1,"x":[1,]}]})"), false});
  rows.push_back({"bad member beside the entries", QByteArray(R"({"ok":true,"entries":[],"x":{"a":}})"), false});
  // 1e-400 is smaller than any double can hold, which puts it out of range for both readers.
  rows.push_back({"number out of range", QByteArray(R"({"ok":true,"entries":[{"index":1,"size":1e-400}]})"), false});
  rows.push_back({"invalid UTF-8", QByteArray("{\"ok\":true,\"entries\":[{\"index\":1,\"path\":\"\xff\"}]}"), false});
  rows.push_back({"no object", QByteArray(R"([{"ok":true}])"), false});
  // An empty QByteArray has no object at all; the row checks that both readers fail the same way
  // on it.
  rows.push_back({"empty", QByteArray(), false});
  return rows;
}

}  // namespace

class ModelTest : public QObject {
  Q_OBJECT
 private slots:
  // Each row pairs input entries with the expected folder paths, written depth first as flatten
  // gives them.
  void treeFromPaths_data() {
    QTest::addColumn<QList<Entry>>("entries");
    QTest::addColumn<QStringList>("tree");
    QTest::newRow("folders implied by files") << QList<Entry>{file("docs/a.txt"), file("docs/sub/b.txt")}
                                              << QStringList{"docs", "docs/sub"};
    QTest::newRow("folder record alone") << QList<Entry>{file("docs", true)} << QStringList{"docs"};
    QTest::newRow("record and files give one node")
        << QList<Entry>{file("docs/a.txt"), file("docs/", true), file("docs", true)} << QStringList{"docs"};
    QTest::newRow("top-level file makes nothing") << QList<Entry>{file("readme.txt")} << QStringList{};
    // Empty components from a leading slash or a doubled slash are skipped. "/abs/x.txt" gives
    // "abs", and "a//b/c.txt" gives "a" and "a/b". Depth-first order places "a/b" before its
    // sibling "abs".
    QTest::newRow("empty components") << QList<Entry>{file("/abs/x.txt"), file("a//b/c.txt")}
                                      << QStringList{"a", "a/b", "abs"};
    // Entries of one folder in a row share one look-up; a path ending in an empty name makes only its outer folders.
    QTest::newRow("same folder in a row")
        << QList<Entry>{file("a/b//"), file("a/b/x"), file("a/b/y"), file("c//d/x"), file("c//d/y"), file("c/d", true)}
        << QStringList{"a", "a/b", "c", "c/d"};
    // An empty path and paths made only of slashes have no named component, so they add no node
    // even when flagged as directories.
    QTest::newRow("empty and slash-only paths") << QList<Entry>{file(""), file("/", true), file("//", true)}
                                                << QStringList{};
  }

  void treeFromPaths() {
    QFETCH(QList<Entry>, entries);
    QFETCH(QStringList, tree);
    // build returns only the top-level nodes, so flatten is needed to compare whole trees.
    QCOMPARE(flatten(ArchiveTree::build(entries)), tree);
  }

  void orderIsCaseInsensitiveAndStable() {
    // "A" and "a" compare equal when case is ignored, so the stable sort keeps them in input
    // order: A before a here, a before A in the next call. "b" sorts after both either way.
    QCOMPARE(paths(ArchiveTree::build({file("b/x"), file("A/x"), file("a/x")})), (QStringList{"A", "a", "b"}));
    QCOMPARE(paths(ArchiveTree::build({file("a/x"), file("b/x"), file("A/x")})), (QStringList{"a", "A", "b"}));
    // Children are sorted too, whatever order the entries came in.
    const auto nested = ArchiveTree::build({file("p/Zeta/1"), file("p/alpha/1"), file("p/Beta/1")});
    // The only top-level node is "p", so nested[0] holds the three sorted children.
    QCOMPARE(paths(nested[0]->children), (QStringList{"p/alpha", "p/Beta", "p/Zeta"}));
    // Non-Latin names take part in the same order without falling apart.
    const auto mixed = ArchiveTree::build({file("文档/x"), file("b/x"), file("Ä/x")});
    // Only the count is checked, because no order between the scripts is asserted.
    QCOMPARE(mixed.size(), size_t(3));
  }

  void parseEntriesIsLenient() {
    const QByteArray json = R"([
      {"index":0,"path":"a/b.txt","name":"b.txt","size":12,"compressed":5,"modified":1700000000,"attrs":"A","encrypted":true},
      {"path":"no-index"},
      {"index":"2","path":"string-index"},
      {"index":1.5,"path":"fraction"},
      7,
      {"index":3,"path":"big","size":10000000000000000000,"compressed":-4,"is_dir":"yes","name":5},
      {"index":4,"path":"max","size":18446744073709551615,"compressed":4}
    ])";
    // Three records survive: index 0, 3 and 4. The records with no index, a string index or a
    // fractional index are dropped, and so is the bare number 7, because no usable integer index
    // is found.
    const QList<Entry> entries = parseEntries(QJsonDocument::fromJson(json).array());
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries[0].index, 0);
    QCOMPARE(entries[0].size, quint64(12));
    QCOMPARE(entries[0].compressed, quint64(5));
    QCOMPARE(entries[0].modified, qint64(1700000000));
    QCOMPARE(entries[0].attrs, QString("A"));
    QVERIFY(entries[0].encrypted);
    QCOMPARE(entries[1].index, 3);
    QCOMPARE(entries[1].path, QString("big"));
    QCOMPARE(entries[1].size, quint64(10000000000000000000ull));  // beyond the signed range, still unsigned
    // The largest 64-bit number in the text reads back with all bits set.
    QCOMPARE(entries[2].size, ~quint64(0));
    QCOMPARE(entries[2].compressed, quint64(4));
    // A negative value is out of range for an unsigned field, so it falls back to 0, just as the
    // mistyped is_dir and name do below.
    QCOMPARE(entries[1].compressed, quint64(0));
    QVERIFY(!entries[1].isDir);  // mistyped values take defaults
    QCOMPARE(entries[1].name, QString());
  }

  // The listing's streaming reader against the general one, through the bridge
  // as the window lists: the same answer (a bad-json excerpt included) and the
  // same records, whichever reader decides.
  void listingReadersAgree_data() {
    // One row per entry of listingTexts; "streams" says whether the streaming pass alone must take
    // the text.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("streams");
    for (const ListingText& row : listingTexts()) QTest::newRow(row.name) << row.text << row.streams;
  }

  void listingReadersAgree() {
    QFETCH(QByteArray, text);
    QFETCH(bool, streams);
    // install resets the fake's state, so each row starts with no answers, no requests and no
    // outstanding buffers.
    fake::install();
    fake::set("list", text);
    // Without a reader callback, the general reader returns the whole object, entries included.
    const QJsonObject general = Vx::list("/a", std::nullopt, "auto");
    const QJsonValue items = general.value("entries");
    const QList<Entry> expected = items.isArray() ? parseEntries(items.toArray()) : QList<Entry>();
    QList<Entry> entries;
    // With a reader callback, the records go into `entries` and the returned answer leaves them
    // out. That is why it is compared with withoutEntries(general).
    const QJsonObject answer =
        Vx::list("/a", std::nullopt, "auto", [&entries](const QByteArray& t) { return ListingRead::read(t, entries); });
    QCOMPARE(answer, withoutEntries(general));
    QCOMPARE(describe(entries), describe(expected));
    QByteArray padded = text;
    // reserve adds kPadding bytes of capacity past the text but does not change its size.
    // readStreaming is handed that padded buffer.
    padded.reserve(text.size() + ListingRead::kPadding);
    QList<Entry> streamed;
    QCOMPARE(ListingRead::readStreaming(padded, streamed).has_value(), streams);
    if (streams) QCOMPARE(describe(streamed), describe(expected));
    // The window's own path: a Listing only for a success.
    const Listed listed = listArchive("/a", std::nullopt, "auto");
    QCOMPARE(listed.answer, answer);
    // A Listing is present exactly when the answer's "ok" is true. A missing or non-boolean "ok"
    // counts as false.
    QCOMPARE(bool(listed.listing), answer.value("ok").toBool(false));
    if (listed.listing) QCOMPARE(describe(listed.listing->entries), describe(expected));
    // Every buffer the fake handed out must have gone back through release by now, whichever
    // reader ran.
    QCOMPARE(fake::state().outstanding.load(), 0);
  }

  // The library's own answer, large enough to be read where the library left it, reads as the general reader has it.
  void realListingReadsAsTheGeneralReader() {
    // This test switches to the real library, so it needs no fake answers.
    Vx::setEngine(Vx::realEngine());
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("src/目录/sub"));
    // The 200 files alternate between the folder itself and its "sub" folder. File sizes run 0 to
    // 4 bytes, from i % 5.
    for (int i = 0; i < 200; ++i) {
      QFile f(dir.filePath(QStringLiteral("src/目录/%1/文件_%2.txt").arg(i % 2 ? "sub" : ".").arg(i)));
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(QByteArray(i % 5, 'x'));
    }
    const QString zip = dir.filePath("a.zip");
    QVERIFY(J::ok(Vx::create(zip, {dir.filePath("src/目录")}, "zip", 1, std::nullopt, std::nullopt, "utf8")));
    const QJsonObject general = Vx::list(zip, std::nullopt, "auto");
    const QList<Entry> expected = parseEntries(general.value("entries").toArray());
    // The count is two records more than the 200 files written.
    QCOMPARE(expected.size(), 202);
    const Listed listed = listArchive(zip, std::nullopt, "auto");
    // The real answer must match the general reader's, both without entries and record for record.
    QCOMPARE(listed.answer, withoutEntries(general));
    QVERIFY(listed.listing);
    QCOMPARE(describe(listed.listing->entries), describe(expected));
  }

  void entryDerivedProperties() {
    Entry e;
    e.name = "folder/";
    // Only one trailing slash is removed, so "folder//" shows as "folder/".
    QCOMPARE(e.displayName(), QString("folder"));
    e.name = "folder//";
    QCOMPARE(e.displayName(), QString("folder/"));
    e.index = -1;
    e.isDir = false;
    // An index of -1 makes an entry folder-like even with isDir false. With index 4 and isDir
    // false it is not.
    QVERIFY(e.isFolderLike());
    e.index = 4;
    QVERIFY(!e.isFolderLike());
    DirNode node("sub", "docs/sub");
    // DirNode::row builds an Entry for a node that has no record of its own: index -1, attrs "D",
    // isDir set, and the node's path.
    const Entry row = DirNode::row(node);
    QCOMPARE(row.index, -1);
    QCOMPARE(row.attrs, QString("D"));
    QVERIFY(row.isDir);
    QCOMPARE(row.path, QString("docs/sub"));
  }

  void namesShareTheirPathsText() {
    QString path = QStringLiteral("目录/😀 名.txt");
    // The offset counts UTF-16 units. "目录/" is three units, so the tail starts at the emoji.
    // Offset 0 gives the whole path, and the path's size gives an empty string.
    QString name = tailOf(path, 3);
    QCOMPARE(name, QStringLiteral("😀 名.txt"));
    QCOMPARE(tailOf(path, 0), path);
    QCOMPARE(tailOf(path, path.size()), QString());
    QCOMPARE(tailOf(QStringLiteral("static/x"), 7), QString("x"));
    // Either side changes or goes without touching the other.
    path[0] = u'x';
    QCOMPARE(name, QStringLiteral("😀 名.txt"));
    path = QString();
    name.append(u'!');
    QCOMPARE(name, QStringLiteral("😀 名.txt!"));
    // The emoji takes two UTF-16 units, so "😀 名.txt" is 2 + 1 + 1 + 4 = 8 units.
    QCOMPARE(name.chopped(1).size(), qsizetype(8));
  }

  void pathHelpers() {
    // ancestors gives the proper prefixes only: none for a single name or an empty path, and "a"
    // and "a/b" for "a/b/c".
    QCOMPARE(ArchiveTree::ancestors("a"), QStringList());
    QCOMPARE(ArchiveTree::ancestors(""), QStringList());
    QCOMPARE(ArchiveTree::ancestors("a/b/c"), (QStringList{"a", "a/b"}));
    QCOMPARE(parentOf("a/b/c.txt"), QString("a/b"));
    // A trailing slash is ignored, so "a/b/" has parent "a". Both "/x" and "./x" give an empty
    // parent.
    QCOMPARE(parentOf("a/b/"), QString("a"));
    QCOMPARE(parentOf("top.txt"), QString());
    QCOMPARE(parentOf("/x"), QString());
    QCOMPARE(parentOf("./x"), QString());
  }
};

// The model tests create no widgets, so a GUI-less main is enough.
QTEST_GUILESS_MAIN(ModelTest)
#include "model_test.moc"
