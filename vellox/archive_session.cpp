/*
 * Builds a Listing from the engine's answer and keeps ArchiveSession's state: the shared listing,
 * the folder in view and the back and forward lists. fromEntries stores the entries and builds the
 * folder tree, then index() maps each folder path to its node and groups file entries by parent
 * folder in name order. Folder sizes and lowercased paths are derived after that. adopt installs a
 * listing, carrying the password and the detected charset over only for the same path, and release
 * hands the old listing to a worker after aboutToRelease. rowsFor reads treeMap and filesByDir, so
 * both must match entries whenever a listing is installed.
 */
#include "archive_session.h"

#include <QJsonArray>
#include <algorithm>

#include "background_work.h"
#include "json_read.h"
#include "listing_read.h"
#include "vx_bridge.h"

std::shared_ptr<const Listing> Listing::none() {
  // A fresh one each time: the sidebar links the top folder's children to it.
  auto listing = std::make_shared<Listing>();
  listing->rootDir = std::make_shared<DirNode>(QStringLiteral("全部文件"), QString());
  // With no children and no entries, index() leaves only the root under the empty path, so rowsFor
  // and folder("") still find a node.
  listing->index();
  return listing;
}

std::shared_ptr<Listing> Listing::fromAnswer(const QJsonObject& result) {
  const QJsonValue entries = result.value(QLatin1String("entries"));
  // A missing or non-array entries field gives an empty listing whose other fields still come from
  // result.
  return fromEntries(result, entries.isArray() ? parseEntries(entries.toArray()) : QList<Entry>());
}

std::shared_ptr<Listing> Listing::fromEntries(const QJsonObject& result, QList<Entry> entries) {
  auto listing = std::make_shared<Listing>();
  listing->format = J::str(result, "format");
  listing->charset = J::str(result, "charset");
  listing->entries = std::move(entries);
  listing->totalSize = J::unsignedOr0(result, "total_size");
  listing->totalCompressed = J::unsignedOr0(result, "total_compressed");
  listing->encrypted = J::boolean(result, "encrypted");
  listing->comment = J::str(result, "comment");
  listing->rootDir = std::make_shared<DirNode>(QStringLiteral("全部文件"), QString());
  listing->rootDir->children = ArchiveTree::build(listing->entries);
  // index() must follow the tree build: it reads rootDir's children and the entries, and the size
  // pass below needs the treeMap and filesByDir it fills.
  listing->index();
  // Each folder's size is what its files hold, counted once per folder and passed up the tree.
  for (auto it = listing->filesByDir.cbegin(); it != listing->filesByDir.cend(); ++it) {
    // Files at the top level (empty parent) add to no folder, and the walk below also stops before
    // the root, so the root's size is left as it is.
    if (it.key().isEmpty()) continue;
    quint64 sum = 0;
    for (qsizetype i : it.value()) sum += listing->entries[i].size;
    // Walks from the file's folder up to, but not including, the root; a folder path missing from
    // treeMap yields null and is skipped. E.g. files of 3 and 5 bytes in a/b add 8 to a/b and 8 to
    // a.
    for (DirNode* node = listing->treeMap.value(it.key()); node && !node->path.isEmpty(); node = node->parent)
      node->size += sum;
  }
  listing->lowerPaths.reserve(listing->entries.size());
  // lowerPaths parallels entries index for index, so a search tests a precomputed lowercase path.
  for (const Entry& e : listing->entries) listing->lowerPaths << e.path.toLower();
  return listing;
}

Listed listArchive(const QString& path, const std::optional<QString>& password, const QString& charset) {
  QList<Entry> entries;
  Listed out;
  // The callback parses the listing text into the local entries; only a successful answer turns
  // them into a Listing.
  out.answer = Vx::list(path, password, charset,
                        [&entries](const QByteArray& text) { return ListingRead::read(text, entries); });
  // A bridge error carries no entries; whatever the text held goes with the failure.
  if (J::ok(out.answer)) out.listing = Listing::fromEntries(out.answer, std::move(entries));
  return out;
}

QJsonObject withoutEntries(const QJsonObject& answer) {
  QJsonObject rest;
  // Copies every key except entries; an answer without one comes back with the same content.
  for (auto it = answer.begin(); it != answer.end(); ++it)
    if (it.key() != QLatin1String("entries")) rest.insert(it.key(), it.value());
  return rest;
}

void Listing::index() {
  treeMap.clear();
  filesByDir.clear();
  // The root is keyed by the empty path, which is also how rowsFor finds the top folder.
  treeMap.insert(QString(), rootDir.get());
  // Parents before children, depth first.
  std::vector<DirNode*> stack;
  // Children are pushed in reverse so they pop in their stored order.
  for (auto it = rootDir->children.rbegin(); it != rootDir->children.rend(); ++it) stack.push_back(it->get());
  while (!stack.empty()) {
    DirNode* node = stack.back();
    stack.pop_back();
    treeMap.insert(node->path, node);
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back(it->get());
  }
  // Entries come folder by folder: the list of the entry before serves again while the folder stays the same.
  QList<qsizetype>* files = nullptr;
  QString folder;
  for (qsizetype i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    // Directory entries are not files; they appear through the tree instead.
    if (e.isDir) continue;
    const QString parent = parentOf(e.path);
    // The pointer is renewed on every folder change, since an insert into the hash may move
    // earlier lists; a folder met again later appends to its existing list, so scattered entries
    // are still grouped.
    if (!files || parent != folder) {
      folder = parent;
      files = &filesByDir[folder];
    }
    files->push_back(i);
  }
  const NameOrder order;
  QStringList names;
  QList<int> sorted;
  for (auto it = filesByDir.begin(); it != filesByDir.end(); ++it) {
    QList<qsizetype>& list = it.value();
    names.clear();
    names.reserve(list.size());
    for (qsizetype i : list) names << entries[i].displayName();
    // sorted receives positions into names in display order, and the list is rebuilt from those
    // positions, so filesByDir holds entry indices in name order.
    order.sortStrings(sorted, names);
    QList<qsizetype> out;
    out.reserve(list.size());
    for (int i : sorted) out.push_back(list[i]);
    list = std::move(out);
  }
}

bool needsPassword(const QJsonObject& answer) { return outcomeOf(answer) == Outcome::passwordWanted; }

QString searchQuery(QString text) {
  while (!text.isEmpty() && (text.front() == u' ' || text.front() == u'\t')) text.remove(0, 1);
  while (!text.isEmpty() && (text.back() == u' ' || text.back() == u'\t')) text.chop(1);
  return text;
}

ArchiveSession::ArchiveSession(QObject* parent) : QObject(parent) {}

void ArchiveSession::adopt(const QString& path, std::shared_ptr<Listing> listing,
                           const std::optional<QString>& password) {
  const bool same = path == archive.path;
  // A new password wins; otherwise the one already typed is kept only when the path is unchanged.
  const std::optional<QString> kept = password ? password : (same ? archive.password : std::nullopt);
  // The user's chosen charset stays across archives; it is read before archive is replaced below.
  const QString charset = archive.charset;
  // What "auto" settled on, kept while the user reads the same archive in a code page of their own.
  const QString namesRead = charset == u"auto" ? listing->charset : same ? archive.namesRead : QString();
  // release() emits aboutToRelease and swaps in an empty listing before the new one is installed,
  // so holders let go of the old rows first.
  release();
  Archive next;
  next.path = path;
  next.password = kept;
  next.charset = charset;
  next.namesRead = namesRead;
  // The listing is shared as it was built, index and all: nothing of it is copied.
  next.listing = std::move(listing);
  archive = std::move(next);
  // cwd is not carried into next, while the history lists survive a relisting of the same archive.
  if (!same) {
    navStack.clear();
    navForward.clear();
  }
  emit opened(!same);
}

// Freeing the model of a very large archive takes longer than a frame; a worker does it.
void ArchiveSession::release() {
  emit aboutToRelease();
  // Where an operation still holds the listing, the last holder frees it instead.
  Background::discard([old = std::exchange(archive.listing, Listing::none())]() mutable { old.reset(); });
}

void ArchiveSession::close() {
  release();
  // Resetting archive drops the path and password, so passwordFor returns nothing afterwards.
  archive = Archive();
  navStack.clear();
  navForward.clear();
  emit closed();
}

std::optional<QString> ArchiveSession::passwordFor(const QString& path) const {
  // An empty path never matches, even when no archive is open and archive.path is empty too.
  if (path.isEmpty() || path != archive.path) return std::nullopt;
  return archive.password;
}

void ArchiveSession::navigate(const QString& path, bool push) {
  // Only a move to a different folder is recorded; navigating to the current folder still emits
  // folderChanged.
  if (push && path != archive.cwd) {
    navStack.push_back(archive.cwd);
    navForward.clear();
  }
  archive.cwd = path;
  emit folderChanged();
}

void ArchiveSession::goUp() {
  // At the top (empty cwd) nothing happens and no signal is emitted.
  if (!archive.cwd.isEmpty()) navigate(parentOf(archive.cwd), true);
}

namespace {
// Back and forward are one move with the two lists swapped.
bool travel(QStringList& from, QStringList& to, QString& cwd) {
  if (from.isEmpty()) return false;
  // The current folder goes onto the other list before the saved one is taken, so going back then
  // forward returns to the start.
  to.push_back(cwd);
  cwd = from.takeLast();
  return true;
}
}  // namespace

void ArchiveSession::goBack() {
  if (travel(navStack, navForward, archive.cwd)) emit folderChanged();
}

void ArchiveSession::goForward() {
  if (travel(navForward, navStack, archive.cwd)) emit folderChanged();
}

QList<Entry> ArchiveSession::rowsFor(const QString& typed) const {
  const QString query = searchQuery(typed).toLower();
  const Listing& listing = *archive.listing;
  QList<Entry> next;
  // A search spans every entry of the archive, folders included, not only the folder in view.
  if (!query.isEmpty()) {
    for (qsizetype i = 0; i < listing.entries.size(); ++i) {
      // Lowers the path on the spot when lowerPaths is shorter than entries.
      const QString& lower = i < listing.lowerPaths.size() ? listing.lowerPaths[i] : listing.entries[i].path.toLower();
      if (lower.contains(query)) next.push_back(listing.entries[i]);
    }
    return next;
  }
  // Subfolders come first as rows made from tree nodes, then the folder's files in name order; a
  // cwd missing from treeMap gives no folder rows.
  if (DirNode* node = listing.treeMap.value(archive.cwd))
    for (const auto& child : node->children) next.push_back(DirNode::row(*child));
  auto files = listing.filesByDir.constFind(archive.cwd);
  if (files != listing.filesByDir.constEnd())
    for (qsizetype i : *files) next.push_back(listing.entries[i]);
  return next;
}

QList<qint64> ArchiveSession::indicesUnder(const QString& folderPath) const {
  QList<qint64> out;
  // The trailing slash keeps a sibling such as ab from matching folder a, and leaves out the
  // folder's own entry.
  const QString prefix = folderPath + u'/';
  for (const Entry& e : archive.listing->entries)
    if (e.path.startsWith(prefix)) out << e.index;
  std::sort(out.begin(), out.end());
  return out;
}

quint64 ArchiveSession::sizeUnder(const QString& folderPath) const {
  quint64 total = 0;
  const QString prefix = folderPath + u'/';
  // Scans every entry rather than using the node sizes from fromEntries, adding the size of each
  // path under the prefix.
  for (const Entry& e : archive.listing->entries)
    if (e.path.startsWith(prefix)) total += e.size;
  return total;
}

void ArchiveSession::setBusy(bool flag) {
  // Repeated calls with the same value emit nothing.
  if (busyFlag == flag) return;
  busyFlag = flag;
  emit busyChanged(flag);
}
