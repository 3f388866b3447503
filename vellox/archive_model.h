// The application's model of the open archive: the engine's flat entry list, the per-archive
// settings every request repeats, and the folder tree that the paths imply.
#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

struct Entry {
  qint64 index = -1;  // -1 on a folder row made up from the tree
  QString path;
  QString name;
  bool isDir = false;
  quint64 size = 0;
  quint64 compressed = 0;
  qint64 modified = 0;
  QString attrs;
  bool encrypted = false;
  qint64 crc = -1;  // the stored CRC-32, or -1 where the format keeps none
  QString method;   // how the data is stored ("Deflate", "LZMA2 7zAES"); empty where the format says nothing

  bool isFolderLike() const { return isDir || index < 0; }
  QString displayName() const { return name.endsWith(u'/') ? name.chopped(1) : name; }
};

// Every member is a Qt string or a plain value, so a list of entries grows by moving its block.
Q_DECLARE_TYPEINFO(Entry, Q_RELOCATABLE_TYPE);

// The end of `whole` from `from` on, sharing whole's text (a Qt string may start inside a shared block) instead of
// copying it: entry names are the ends of their paths.
QString tailOf(const QString& whole, qsizetype from);


struct DirNode {
  DirNode(QString name, QString path) : name(std::move(name)), path(std::move(path)) {}
  const QString name;
  const QString path;
  std::vector<std::shared_ptr<DirNode>> children;
  // Links the sidebar's item model needs to answer parent() and row() cheaply.
  DirNode* parent = nullptr;
  int indexInParent = 0;
  quint64 size = 0;  // of every file below it

  // The entry that stands for this folder in file lists.
  static Entry row(const DirNode& node);
};

// Everything a listing answer becomes before it can be shown: built off the main thread for
// large archives, then shared whole by the session, its views and every operation started on
// the archive (they keep the entries they were started with while the window moves on).
struct Listing {
  QString format;
  QString charset;  // the code page the engine read legacy names in
  QList<Entry> entries;
  quint64 totalSize = 0;
  quint64 totalCompressed = 0;
  bool encrypted = false;
  QString comment;  // the archive's own comment (ZIP), empty when it has none
  std::shared_ptr<DirNode> rootDir;
  QHash<QString, DirNode*> treeMap;
  QHash<QString, QList<qsizetype>> filesByDir;  // positions in entries, in name order
  QStringList lowerPaths;  // search matches against these, one per entry

  // Nothing listed: no entries, and a top folder without children.
  static std::shared_ptr<const Listing> none();
  static std::shared_ptr<Listing> fromAnswer(const QJsonObject& result);
  // From an answer whose entries were already read into records.
  static std::shared_ptr<Listing> fromEntries(const QJsonObject& rest, QList<Entry> entries);
  // Fills treeMap and filesByDir from rootDir and entries.
  void index();
};

struct Archive {
  QString path;
  std::shared_ptr<const Listing> listing = Listing::none();  // never null
  std::optional<QString> password;
  QString charset = QStringLiteral("auto");
  QString namesRead;  // the code page "auto" read the names in ("gbk", …), from the listing
  QString cwd;
  // For an archive opened from inside another: the outer archive as the user knows it
  // ("/home/u/outer.zip", "/home/u/outer.zip/inner.7z" one level deeper); path is a private copy.
  QString openedFrom;

  bool isOpen() const { return !path.isEmpty(); }
};

// Listing order everywhere: localized, case-insensitive and stable.
class NameOrder {
 public:
  NameOrder();
  ~NameOrder();
  // Sorts stably; equal names keep their order.
  void sortStrings(QList<int>& order, const QStringList& names) const;
  template <typename T, typename Key>
  void sort(std::vector<T>& items, Key key) const {
    QStringList names;
    names.reserve(static_cast<qsizetype>(items.size()));
    for (const auto& item : items) names << key(item);
    QList<int> order;
    sortStrings(order, names);
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (int i : order) sorted.push_back(std::move(items[static_cast<size_t>(i)]));
    items = std::move(sorted);
  }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

namespace ArchiveTree {
// The sorted top-level folders implied by the entries.
std::vector<std::shared_ptr<DirNode>> build(const QList<Entry>& entries);
// Proper ancestors of a folder path, outermost first.
QStringList ancestors(const QString& path);
}  // namespace ArchiveTree

QList<Entry> parseEntries(const QJsonArray& items);
// The first component of an entry path, where extraction puts it; empty for a path that extraction
// skips as unsafe (a ".." component), so such entries never count as clashes or top-level items.
QString topLevelName(const QString& path);
// The folder that holds an entry path; empty for the top level.
QString parentOf(const QString& path);
