// The item models and painting behind the window's views: the rows of the file area (one model
// for the list and the icon grid), the folder sidebar, and the delegates that draw names with a
// lock badge and grid items as cards.
#pragma once

#include <QAbstractItemModel>
#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <functional>
#include <memory>

#include "archive_model.h"

enum Role { EntryEncryptedRole = Qt::UserRole + 1, EntryFolderRole, EntryPathRole, EntryLargeIconRole };

// The rows of the file area, the one list both views show: a folder's contents or the results of a
// search (which show each entry's folder), in the archive's order or sorted by a column.
class RowsModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  static inline const char* const kColumns[] = {"name", "size", "comp", "pct", "time"};
  explicit RowsModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
  // searching: the rows are search results, shown with their folders.
  void setRows(QList<Entry> rows, bool searching = false);
  const QList<Entry>& rows() const { return shown; }
  bool isSearchResult() const { return searching; }
  // Column -1 keeps the order rows came in; folders stay above files either way.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // In-place renaming of the name column: allowed while renamable; a committed name goes to onRename
  // and the rows change only when the archive is listed again.
  bool renamable = false;
  std::function<void(const Entry& entry, const QString& name)> onRename;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  // Drag-out: the controller makes the drag data for the dragged rows (none refuses the drag).
  std::function<QMimeData*(const QList<int>& rows)> makeDragData;
  QStringList mimeTypes() const override { return {QStringLiteral("text/uri-list")}; }
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  Qt::DropActions supportedDragActions() const override { return Qt::CopyAction | Qt::MoveAction; }

 private:
  void applySort();
  QList<Entry> shown;
  bool searching = false;
  int sortColumn = -1;
  Qt::SortOrder sortOrder = Qt::AscendingOrder;
};

// The sidebar: one "ROOT" row standing for the whole archive, the folder tree below it.
class SidebarModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  explicit SidebarModel(QObject* parent = nullptr) : QAbstractItemModel(parent) {}
  void setRoot(std::shared_ptr<DirNode> root);
  DirNode* root() const { return rootDir.get(); }
  QModelIndex indexOf(DirNode* node) const;
  DirNode* nodeAt(const QModelIndex& index) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::shared_ptr<DirNode> rootDir;
};

// The name column: icon, name truncated in the middle so the extension stays visible, lock badge.
class NameDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// A grid item: a 104 × 118 card with a 52-pixel icon and up to three lines of name.
class GridDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  static constexpr int kWidth = 104, kHeight = 118;
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
