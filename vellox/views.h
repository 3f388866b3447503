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

// The rows in `shown`; column identifiers follow the list view's columns.
class RowsModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  static inline const char* const kColumns[] = {"name", "size", "comp", "pct", "time"};
  explicit RowsModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
  void setRows(QList<Entry> rows);
  const QList<Entry>& rows() const { return shown; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Drag-out: the controller makes the drag data for the dragged rows (none refuses the drag).
  std::function<QMimeData*(const QList<int>& rows)> makeDragData;
  QStringList mimeTypes() const override { return {QStringLiteral("text/uri-list")}; }
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  Qt::DropActions supportedDragActions() const override { return Qt::CopyAction | Qt::MoveAction; }

 private:
  QList<Entry> shown;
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
