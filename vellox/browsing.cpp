// Rows of the file area, folder navigation with history, search, the list/icon switch and the
// selection queries the operations use.
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSettings>
#include <QSet>
#include <QTableView>
#include <QTreeView>
#include <algorithm>

#include "main_controller.h"
#include "ui_helpers.h"
#include "views.h"
#include "widgets.h"

void Listing::index() {
  treeMap.clear();
  filesByDir.clear();
  treeMap.insert(QString(), rootDir.get());
  // Parents before children, depth first.
  std::vector<DirNode*> stack;
  for (auto it = rootDir->children.rbegin(); it != rootDir->children.rend(); ++it) stack.push_back(it->get());
  while (!stack.empty()) {
    DirNode* node = stack.back();
    stack.pop_back();
    treeMap.insert(node->path, node);
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back(it->get());
  }
  for (const Entry& e : entries)
    if (!e.isDir) filesByDir[parentOf(e.path)].push_back(e);
  const NameOrder order;
  for (auto it = filesByDir.begin(); it != filesByDir.end(); ++it) {
    QList<Entry>& list = it.value();
    QStringList names;
    names.reserve(list.size());
    for (const Entry& e : list) names << e.displayName();
    QList<int> sorted;
    order.sortStrings(sorted, names);
    QList<Entry> out;
    out.reserve(list.size());
    for (int i : sorted) out.push_back(std::move(list[i]));
    list = std::move(out);
  }
}

void MainController::rebuildIndex() {
  Listing listing;
  listing.rootDir = rootDir;
  listing.entries = archive.entries;
  listing.index();
  treeMap = std::move(listing.treeMap);
  filesByDir = std::move(listing.filesByDir);
  lowerPaths.clear();
  lowerPaths.reserve(archive.entries.size());
  for (const Entry& e : archive.entries) lowerPaths << e.path.toLower();
}

void MainController::rebuildRows() {
  QString query = searchField->text();
  // Spaces and tabs only; a line break typed into the query stays part of it.
  while (!query.isEmpty() && (query.front() == u' ' || query.front() == u'\t')) query.remove(0, 1);
  while (!query.isEmpty() && (query.back() == u' ' || query.back() == u'\t')) query.chop(1);
  query = query.toLower();

  QList<Entry> next;
  if (!query.isEmpty()) {
    for (qsizetype i = 0; i < archive.entries.size(); ++i) {
      const QString& lower = i < lowerPaths.size() ? lowerPaths[i] : archive.entries[i].path.toLower();
      if (lower.contains(query)) next.push_back(archive.entries[i]);
    }
  } else {
    if (DirNode* node = treeMap.value(archive.cwd)) {
      for (const auto& child : node->children) next.push_back(DirNode::row(*child));
    }
    auto files = filesByDir.constFind(archive.cwd);
    if (files != filesByDir.constEnd()) next.append(*files);
  }
  shown = next;
  rows->setRows(std::move(next));
  applyViewMode();
  emptyBox->setVisible(!archive.isOpen());
  table->clearSelection();
  grid->clearSelection();
  selectionChanged();
}

void MainController::navigate(const QString& path, bool push) {
  if (push && path != archive.cwd) {
    navStack.push_back(archive.cwd);
    navForward.clear();
  }
  archive.cwd = path;
  rebuildRows();
  updatePathBar();
  updateToolbarState();
  syncSidebar();
}

void MainController::goUp() {
  if (!archive.cwd.isEmpty()) navigate(parentOf(archive.cwd), true);
}

namespace {
// Back and forward are one move with the two lists swapped.
bool travel(QStringList& from, QStringList& to, QString& cwd) {
  if (from.isEmpty()) return false;
  to.push_back(cwd);
  cwd = from.takeLast();
  return true;
}
}  // namespace

void MainController::goBack() {
  if (!travel(navStack, navForward, archive.cwd)) return;
  rebuildRows();
  updatePathBar();
  updateToolbarState();
  syncSidebar();
}

void MainController::goForward() {
  if (!travel(navForward, navStack, archive.cwd)) return;
  rebuildRows();
  updatePathBar();
  updateToolbarState();
  syncSidebar();
}

void MainController::applyViewMode() {
  const bool gridMode = QSettings().value(QStringLiteral("vxViewGrid"), false).toBool();
  viewToggle->setSelectedSegment(gridMode ? 1 : 0);
  if (gridMode) {
    table->hide();
    grid->setVisible(archive.isOpen());
  } else {
    grid->hide();
    table->setVisible(archive.isOpen());
  }
}

QList<int> MainController::activeRows() const {
  QList<int> out;
  if (grid->isHidden()) {
    for (const QModelIndex& index : table->selectionModel()->selectedRows()) out << index.row();
  } else {
    for (const QModelIndex& index : grid->selectionModel()->selectedIndexes())
      if (index.column() == 0) out << index.row();
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

QList<Entry> MainController::selectedEntries() const {
  QList<Entry> out;
  for (int row : activeRows())
    if (row >= 0 && row < shown.size()) out << shown[row];
  return out;
}

std::optional<QList<qint64>> MainController::selectedIndices(bool expandDirectories) const {
  const QList<Entry> selected = selectedEntries();
  if (selected.isEmpty()) return std::nullopt;
  QSet<qint64> set;
  for (const Entry& e : selected) {
    if (e.index >= 0) set.insert(e.index);
    if (expandDirectories) {
      const QString prefix = e.path + u'/';
      for (const Entry& a : archive.entries)
        if (a.path.startsWith(prefix)) set.insert(a.index);
    }
  }
  QList<qint64> out(set.begin(), set.end());
  std::sort(out.begin(), out.end());
  return out;
}

void MainController::selectionChanged() {
  const QList<Entry> selected = selectedEntries();
  if (!selected.isEmpty()) {
    quint64 total = 0;
    for (const Entry& e : selected) {
      if (!e.isFolderLike()) {
        total += e.size;
        continue;
      }
      const QString prefix = e.path + u'/';
      for (const Entry& a : archive.entries)
        if (a.path.startsWith(prefix)) total += a.size;
    }
    countLabel->setText(QStringLiteral("已选 %1 项 · %2").arg(selected.size()).arg(UI::fmtSize(total)));
  } else if (archive.isOpen()) {
    countLabel->setText(QStringLiteral("共 %1 项").arg(shown.size()));
  } else {
    countLabel->clear();
  }
}

void MainController::selectAllRows() {
  if (grid->isHidden())
    table->selectAll();
  else
    grid->selectAll();
  selectionChanged();
}

void MainController::searchChanged() { rebuildRows(); }
