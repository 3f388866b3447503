// The archive model: entries read leniently, the folder tree the paths imply, its order.
#include <QJsonDocument>
#include <QtTest>

#include "archive_model.h"

Q_DECLARE_METATYPE(Entry)

namespace {

Entry file(const QString& path, bool dir = false) {
  Entry e;
  e.index = 0;
  e.path = path;
  e.name = path.section(u'/', -1);
  e.isDir = dir;
  return e;
}

QStringList paths(const std::vector<std::shared_ptr<DirNode>>& nodes) {
  QStringList out;
  for (const auto& n : nodes) out << n->path;
  return out;
}

// Every node's path, depth first, to compare whole trees.
QStringList flatten(const std::vector<std::shared_ptr<DirNode>>& nodes) {
  QStringList out;
  for (const auto& n : nodes) out << n->path << flatten(n->children);
  return out;
}

}  // namespace

class ModelTest : public QObject {
  Q_OBJECT
 private slots:
  void treeFromPaths_data() {
    QTest::addColumn<QList<Entry>>("entries");
    QTest::addColumn<QStringList>("tree");
    QTest::newRow("folders implied by files") << QList<Entry>{file("docs/a.txt"), file("docs/sub/b.txt")}
                                              << QStringList{"docs", "docs/sub"};
    QTest::newRow("folder record alone") << QList<Entry>{file("docs", true)} << QStringList{"docs"};
    QTest::newRow("record and files give one node")
        << QList<Entry>{file("docs/a.txt"), file("docs/", true), file("docs", true)} << QStringList{"docs"};
    QTest::newRow("top-level file makes nothing") << QList<Entry>{file("readme.txt")} << QStringList{};
    QTest::newRow("empty components") << QList<Entry>{file("/abs/x.txt"), file("a//b/c.txt")}
                                      << QStringList{"a", "a/b", "abs"};
    QTest::newRow("empty and slash-only paths") << QList<Entry>{file(""), file("/", true), file("//", true)}
                                                << QStringList{};
  }

  void treeFromPaths() {
    QFETCH(QList<Entry>, entries);
    QFETCH(QStringList, tree);
    QCOMPARE(flatten(ArchiveTree::build(entries)), tree);
  }

  void orderIsCaseInsensitiveAndStable() {
    QCOMPARE(paths(ArchiveTree::build({file("b/x"), file("A/x"), file("a/x")})), (QStringList{"A", "a", "b"}));
    QCOMPARE(paths(ArchiveTree::build({file("a/x"), file("b/x"), file("A/x")})), (QStringList{"a", "A", "b"}));
    // Children are sorted too, whatever order the entries came in.
    const auto nested = ArchiveTree::build({file("p/Zeta/1"), file("p/alpha/1"), file("p/Beta/1")});
    QCOMPARE(paths(nested[0]->children), (QStringList{"p/alpha", "p/Beta", "p/Zeta"}));
    // Non-Latin names take part in the same order without falling apart.
    const auto mixed = ArchiveTree::build({file("文档/x"), file("b/x"), file("Ä/x")});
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
    QCOMPARE(entries[2].size, ~quint64(0));
    QCOMPARE(entries[2].compressed, quint64(4));
    QCOMPARE(entries[1].compressed, quint64(0));
    QVERIFY(!entries[1].isDir);  // mistyped values take defaults
    QCOMPARE(entries[1].name, QString());
  }

  void entryDerivedProperties() {
    Entry e;
    e.name = "folder/";
    QCOMPARE(e.displayName(), QString("folder"));
    e.name = "folder//";
    QCOMPARE(e.displayName(), QString("folder/"));
    e.index = -1;
    e.isDir = false;
    QVERIFY(e.isFolderLike());
    e.index = 4;
    QVERIFY(!e.isFolderLike());
    DirNode node("sub", "docs/sub");
    const Entry row = DirNode::row(node);
    QCOMPARE(row.index, -1);
    QCOMPARE(row.attrs, QString("D"));
    QVERIFY(row.isDir);
    QCOMPARE(row.path, QString("docs/sub"));
  }

  void pathHelpers() {
    QCOMPARE(ArchiveTree::ancestors("a"), QStringList());
    QCOMPARE(ArchiveTree::ancestors(""), QStringList());
    QCOMPARE(ArchiveTree::ancestors("a/b/c"), (QStringList{"a", "a/b"}));
    QCOMPARE(parentOf("a/b/c.txt"), QString("a/b"));
    QCOMPARE(parentOf("a/b/"), QString("a"));
    QCOMPARE(parentOf("top.txt"), QString());
    QCOMPARE(parentOf("/x"), QString());
    QCOMPARE(parentOf("./x"), QString());
  }
};

QTEST_GUILESS_MAIN(ModelTest)
#include "model_test.moc"
