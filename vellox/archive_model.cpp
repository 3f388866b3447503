#include "archive_model.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QJsonObject>
#include <algorithm>
#include <numeric>

#include "json_read.h"

Entry DirNode::row(const DirNode& node) {
  Entry e;
  e.index = -1;
  e.path = node.path;
  e.name = node.name;
  e.isDir = true;
  e.size = node.size;
  e.attrs = QStringLiteral("D");
  return e;
}

QString tailOf(const QString& whole, qsizetype from) {
  if (from <= 0) return whole;
  if (from >= whole.size()) return QString();
  QStringPrivate& d = const_cast<QString&>(whole).data_ptr();
  auto* block = d.d_ptr();
  // Static and raw texts have no shared block to hold on to.
  if (!block) return whole.sliced(from);
  block->ref();
  return QString(QStringPrivate(block, d.data() + from, whole.size() - from));
}

struct NameOrder::Impl {
  QCollator collator;
};

namespace {
// The POSIX locale's collation compares code points and its sort keys ignore the case setting, so
// under LANG=C (scripts, CI, minimal sessions) the root collation of ICU stands in for it. Names
// sort by the session's locale, not by the Chinese default that Qt's own texts are given.
QLocale collationLocale() {
  const QLocale locale = QLocale::system();
  return locale.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : locale;
}
}  // namespace

NameOrder::NameOrder() : impl(std::make_unique<Impl>()) {
  impl->collator = QCollator(collationLocale());
  impl->collator.setCaseSensitivity(Qt::CaseInsensitive);
  impl->collator.setNumericMode(false);
}

NameOrder::~NameOrder() = default;

void NameOrder::sortStrings(QList<int>& order, const QStringList& names) const {
  order.resize(names.size());
  std::iota(order.begin(), order.end(), 0);
  if (names.size() < 2) return;
  // Sort keys make large folders cheap: one collation pass per name instead of one per comparison.
  std::vector<QCollatorSortKey> keys;
  keys.reserve(static_cast<size_t>(names.size()));
  for (const QString& name : names) keys.push_back(impl->collator.sortKey(name));
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return keys[size_t(a)].compare(keys[size_t(b)]) < 0; });
}

namespace ArchiveTree {
namespace {

void sortTree(std::vector<std::shared_ptr<DirNode>>& nodes, const NameOrder& order, DirNode* parent) {
  order.sort(nodes, [](const std::shared_ptr<DirNode>& n) { return n->name; });
  for (size_t i = 0; i < nodes.size(); ++i) {
    nodes[i]->parent = parent;
    nodes[i]->indexInParent = static_cast<int>(i);
    sortTree(nodes[i]->children, order, nodes[i].get());
  }
}

}  // namespace

std::vector<std::shared_ptr<DirNode>> build(const QList<Entry>& entries) {
  QHash<QString, std::shared_ptr<DirNode>> map;
  std::vector<std::shared_ptr<DirNode>> top;
  // A path without empty components names its innermost folder as it stands, and a folder in the map has all its
  // ancestors there too: such an entry needs one look-up, or none when its folder is that of the entry before.
  // Other paths make their folders of their components joined again.
  QString lastFolder;
  for (const Entry& entry : entries) {
    QStringView path(entry.path);
    if (path.endsWith(u'/')) path.chop(1);
    if (path.isEmpty()) continue;
    const QStringView folder = entry.isDir ? path : path.left(std::max<qsizetype>(path.lastIndexOf(u'/'), 0));
    const bool plain = !path.endsWith(u'/') && !folder.startsWith(u'/') && !folder.contains(u"//");
    if (plain) {
      if (folder.isEmpty() || folder == lastFolder) continue;
      QString known = folder.toString();
      if (map.contains(known)) {
        lastFolder = std::move(known);
        continue;
      }
    }
    lastFolder = plain ? folder.toString() : QString();
    const QStringList parts = path.toString().split(u'/', Qt::SkipEmptyParts);
    if (parts.isEmpty()) continue;
    // A name that steps through "." or ".." names no folder of the archive (extraction skips it as
    // unsafe); it is listed among the top entries under its whole name instead.
    if (parts.contains(QStringLiteral(".")) || parts.contains(QStringLiteral(".."))) continue;
    // A file's own name never becomes a folder; a folder record makes its last component too.
    const qsizetype folders = entry.isDir ? parts.size() : parts.size() - 1;
    DirNode* parent = nullptr;
    QString accumulated;
    for (qsizetype i = 0; i < folders; ++i) {
      accumulated = i == 0 ? parts[0] : accumulated + u'/' + parts[i];
      auto found = map.constFind(accumulated);
      if (found != map.constEnd()) {
        parent = found->get();
        continue;
      }
      auto node = std::make_shared<DirNode>(parts[i], accumulated);
      map.insert(accumulated, node);
      // The map already answers "is this path known", so no duplicate can reach a child list.
      (parent ? parent->children : top).push_back(node);
      parent = node.get();
    }
  }
  sortTree(top, NameOrder(), nullptr);
  return top;
}

QStringList ancestors(const QString& path) {
  QStringList out;
  const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
  for (qsizetype n = 1; n < parts.size(); ++n) out << parts.first(n).join(u'/');
  return out;
}

}  // namespace ArchiveTree

QList<Entry> parseEntries(const QJsonArray& items) {
  QList<Entry> out;
  out.reserve(items.size());
  for (const QJsonValue& item : items) {
    const QJsonObject o = item.toObject();
    const auto index = J::integer(o, "index");
    if (!index) continue;
    Entry e;
    e.index = *index;
    e.path = J::str(o, "path");
    e.name = J::str(o, "name");
    e.attrs = J::str(o, "attrs");
    e.isDir = J::boolean(o, "is_dir");
    e.encrypted = J::boolean(o, "encrypted");
    e.modified = J::integer(o, "modified").value_or(0);
    e.size = J::unsignedOr0(o, "size");
    e.compressed = J::unsignedOr0(o, "compressed");
    e.crc = J::integer(o, "crc").value_or(-1);
    e.method = J::str(o, "method");
    out.push_back(std::move(e));
  }
  return out;
}

QString parentOf(const QString& path) {
  QString p = path;
  if (p.endsWith(u'/')) p.chop(1);
  const qsizetype slash = p.lastIndexOf(u'/');
  QString parent = slash < 0 ? QString() : p.left(slash);
  if (parent.isEmpty() || parent == u"/") return {};
  // See ArchiveTree::build: such names belong to the top.
  const QStringList parts = parent.split(u'/');
  if (parts.contains(QStringLiteral(".")) || parts.contains(QStringLiteral(".."))) return {};
  return parent;
}

QString topLevelName(const QString& path) {
  const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
  if (parts.isEmpty() || parts.contains(QStringLiteral(".."))) return {};
  return parts.first() == u"." ? (parts.size() > 1 ? parts[1] : QString()) : parts.first();
}
