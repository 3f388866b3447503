// Rows of the file area, folder navigation with history, search, the list/icon switch and the
// selection queries the operations use.
#include <QApplication>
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

const QList<Entry>& MainController::shown() const { return rows->rows(); }

void MainController::rebuildRows() {
  // The search text decides both the rows and the flag passed to setRows.
  rows->setRows(session->rowsFor(searchField->text()), !searchQuery(searchField->text()).isEmpty());
  applyViewMode();
  emptyBox->setVisible(!session->isOpen());
  // Selection is cleared in both views because the rows changed; selectionChanged then refreshes
  // the count label.
  table->clearSelection();
  grid->clearSelection();
  selectionChanged();
}

// The window follows the session's folder.
void MainController::showFolder() {
  rebuildRows();
  updatePathBar();
  updateToolbarState();
  syncSidebar();
}

void MainController::navigate(const QString& path, bool push) { session->navigate(path, push); }

void MainController::goUp() { session->goUp(); }

void MainController::goBack() { session->goBack(); }

void MainController::goForward() { session->goForward(); }

void MainController::applyViewMode() {
  // The mode is read from settings on each call, false (list) when unset; the chosen view stays
  // hidden while no archive is open.
  const bool gridMode = QSettings().value(QStringLiteral("vxViewGrid"), false).toBool();
  viewToggle->setSelectedSegment(gridMode ? 1 : 0);
  if (gridMode) {
    table->hide();
    grid->setVisible(session->isOpen());
  } else {
    grid->hide();
    table->setVisible(session->isOpen());
  }
}

QList<int> MainController::activeRows() const {
  QList<int> out;
  if (grid->isHidden()) {
    for (const QModelIndex& index : table->selectionModel()->selectedRows()) out << index.row();
  } else {
    // The grid may report several indexes per row, so only column 0 counts; sorting and unique
    // then drop any duplicates.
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
    if (row >= 0 && row < shown().size()) out << shown()[row];
  return out;
}

std::optional<QList<qint64>> MainController::selectedIndices(bool expandDirectories) const {
  const QList<Entry> selected = selectedEntries();
  // nullopt means no selection, distinct from a selection that yields an empty list.
  if (selected.isEmpty()) return std::nullopt;
  QSet<qint64> set;
  for (const Entry& e : selected) {
    // Entries with a negative index add nothing themselves; with expandDirectories their contents
    // are added, and the set merges a folder's contents with files inside it that were also
    // selected.
    if (e.index >= 0) set.insert(e.index);
    if (expandDirectories)
      for (qint64 index : session->indicesUnder(e.path)) set.insert(index);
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
      // Folder-like rows are sized by scanning the entries under their path.
      if (!e.isFolderLike()) {
        total += e.size;
        continue;
      }
      total += session->sizeUnder(e.path);
    }
    countLabel->setText(QStringLiteral("已选 %1 项 · %2").arg(selected.size()).arg(UI::fmtSize(total)));
  } else if (session->isOpen()) {
    countLabel->setText(QStringLiteral("共 %1 项").arg(shown().size()));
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

void MainController::selectAll() {
  // Select all acts on the search field's text while it has focus.
  if (QApplication::focusWidget() == searchField)
    searchField->selectAll();
  else
    selectAllRows();
}

void MainController::searchChanged() { rebuildRows(); }
