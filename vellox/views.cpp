/*
 * Item models and delegates for the archive browser. RowsModel holds the flat list of entries for
 * the current folder or search result, sorts it in place and serves its text, icons and custom
 * roles. SidebarModel exposes a DirNode tree under one root row. NameDelegate and GridDelegate
 * paint list names and icon-grid cells from those roles. Renaming and drag data are handed to the
 * onRename and makeDragData callbacks; the model never edits its own rows.
 */
#include "views.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <algorithm>

#include "ui_helpers.h"

namespace {

// Text colour at 62% opacity, used for the columns other than the name and for unselected grid
// labels.
QColor secondaryText(const QPalette& palette) {
  QColor c = palette.color(QPalette::Text);
  c.setAlphaF(0.62f);
  return c;
}

}  // namespace

void RowsModel::setRows(QList<Entry> rows, bool search) {
  // Sorting runs inside the reset, so views first see the rows already in the chosen order. search
  // changes how column 0 names rows.
  beginResetModel();
  shown = std::move(rows);
  searching = search;
  applySort();
  endResetModel();
}

void RowsModel::sort(int column, Qt::SortOrder order) {
  // The same column and order leave the rows as they are. The chosen order is also remembered for
  // later setRows calls.
  if (column == sortColumn && order == sortOrder) return;
  sortColumn = column;
  sortOrder = order;
  emit layoutAboutToBeChanged();
  applySort();
  emit layoutChanged();
}

void RowsModel::applySort() {
  // A column outside 0–4 (for example -1, meaning unsorted) keeps the order as given, as does a
  // list with fewer than two rows.
  if (sortColumn < 0 || sortColumn > 4 || shown.size() < 2) return;
  // Names compare the way listings are ordered everywhere; the others by their numbers.
  QList<int> byName;
  if (sortColumn == 0) {
    QStringList names;
    names.reserve(shown.size());
    for (const Entry& e : shown) names << e.displayName();
    // byName receives row indices in name order. rank inverts it, so rank[i] is row i's place; for
    // example names [c, a, b] give byName [1, 2, 0] and rank [2, 0, 1].
    NameOrder().sortStrings(byName, names);
  }
  QList<int> rank(shown.size());
  for (int i = 0; i < byName.size(); ++i) rank[byName[i]] = i;
  auto key = [&](int i) -> double {
    const Entry& e = shown[i];
    switch (sortColumn) {
      case 0: return rank[i];
      case 1: return double(e.size);
      case 2: return double(e.compressed);
      // Packed size over size; rows with size zero rank as 0.
      case 3: return e.size ? double(e.compressed) / double(e.size) : 0.0;
      default: return double(e.modified);
    }
  };
  QList<int> order(shown.size());
  for (int i = 0; i < order.size(); ++i) order[i] = i;
  const bool descending = sortOrder == Qt::DescendingOrder;
  // Folder-like rows come before files in both directions. The stable sort keeps rows with equal
  // keys in their previous order.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    const bool fa = shown[a].isFolderLike(), fb = shown[b].isFolderLike();
    if (fa != fb) return fa;
    const double ka = key(a), kb = key(b);
    return descending ? ka > kb : ka < kb;
  });
  QList<Entry> sorted;
  sorted.reserve(shown.size());
  for (int i : order) sorted.push_back(shown[i]);
  shown = std::move(sorted);
}

// A flat list: only the invisible root has rows.
int RowsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(shown.size()); }

int RowsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 5; }

QVariant RowsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= shown.size()) return {};
  const Entry& e = shown[index.row()];
  const int column = index.column();
  switch (role) {
    // For editing, column 0 offers the bare name even in search results; other columns fall
    // through to their display text.
    case Qt::EditRole:
      if (column == 0) return e.displayName();
      [[fallthrough]];
    case Qt::DisplayRole:
      switch (column) {
        // A search result names its folder too; the same name can turn up in many.
        case 0: return searching && !parentOf(e.path).isEmpty() ? e.path : e.displayName();
        // A folder row adds up the files below it; a folder record found by a search has no size.
        case 1: return e.index < 0 || !e.isDir ? UI::fmtSize(e.size) : QStringLiteral("—");
        // Inside a solid block an entry has no packed size of its own: the block has one.
        case 2: return e.isFolderLike() || (e.compressed == 0 && e.size > 0) ? QStringLiteral("—") : UI::fmtSize(e.compressed);
        // pct(size, compressed): for example size 1000 and packed 250 give "25%".
        case 3: return e.isFolderLike() ? QStringLiteral("—") : UI::pct(e.size, e.compressed);
        case 4: return e.isDir ? QStringLiteral("—") : UI::fmtTime(e.modified);
      }
      return {};
    case Qt::DecorationRole:
      // UI::icon caches per extension, so this is cheap across thousands of rows.
      return column == 0 ? QVariant(UI::icon(e, 16)) : QVariant();
    case Qt::TextAlignmentRole:
      return column == 0 ? QVariant(int(Qt::AlignLeft | Qt::AlignVCenter))
                         : QVariant(int(Qt::AlignRight | Qt::AlignVCenter));
    case Qt::ForegroundRole:
      return column == 0 ? QVariant() : QVariant(secondaryText(QApplication::palette()));
    case Qt::FontRole:
      return column == 0 ? QVariant() : QVariant(vxSmall());
    case Qt::ToolTipRole:
      return column == 0 ? QVariant(e.path) : QVariant();
    case EntryEncryptedRole: return e.encrypted;
    case EntryFolderRole: return e.isFolderLike();
    case EntryPathRole: return e.path;
    // The 48 px icon that GridDelegate draws.
    case EntryLargeIconRole: return UI::icon(e, 48);
  }
  return {};
}

QVariant RowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  static const char* const titles[] = {"名称", "大小", "压缩后", "压缩率", "修改时间"};
  if (role == Qt::DisplayRole && section >= 0 && section < 5) return QString::fromUtf8(titles[section]);
  if (role == Qt::TextAlignmentRole)
    return section == 0 ? int(Qt::AlignLeft | Qt::AlignVCenter) : int(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

Qt::ItemFlags RowsModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // ItemNeverHasChildren lets views skip asking for children.
  const Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
  return renamable && index.column() == 0 ? flags | Qt::ItemIsEditable : flags;
}

bool RowsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // Only column 0 is editable, and only while renamable is set.
  if (role != Qt::EditRole || !index.isValid() || index.column() != 0 || index.row() >= shown.size() || !renamable)
    return false;
  // Always returns false: the row shown stays unchanged until setRows replaces the list after
  // onRename has acted.
  if (onRename) onRename(shown[index.row()], value.toString());
  return false;
}

QMimeData* RowsModel::mimeData(const QModelIndexList& indexes) const {
  QList<int> dragged;
  for (const QModelIndex& index : indexes)
    if (index.isValid() && index.row() < shown.size() && !dragged.contains(index.row())) dragged << index.row();
  std::sort(dragged.begin(), dragged.end());
  // With no rows or no callback, no drag data is produced.
  if (dragged.isEmpty() || !makeDragData) return nullptr;
  return makeDragData(dragged);
}

void SidebarModel::setRoot(std::shared_ptr<DirNode> root) {
  beginResetModel();
  rootDir = std::move(root);
  if (rootDir) {
    // Only the root's direct children are linked here; deeper levels keep the parent and
    // indexInParent they already carry.
    for (size_t i = 0; i < rootDir->children.size(); ++i) {
      rootDir->children[i]->parent = rootDir.get();
      rootDir->children[i]->indexInParent = int(i);
    }
  }
  endResetModel();
}

DirNode* SidebarModel::nodeAt(const QModelIndex& index) const {
  return index.isValid() ? static_cast<DirNode*>(index.internalPointer()) : nullptr;
}

QModelIndex SidebarModel::indexOf(DirNode* node) const {
  if (!node || !rootDir) return {};
  // The root is always row 0 under the invisible top level.
  if (node == rootDir.get()) return createIndex(0, 0, node);
  return createIndex(node->indexInParent, 0, node);
}

QModelIndex SidebarModel::index(int row, int column, const QModelIndex& parent) const {
  if (!rootDir || column != 0 || row < 0) return {};
  // The top level has exactly one row: the archive root.
  if (!parent.isValid()) return row == 0 ? createIndex(0, 0, rootDir.get()) : QModelIndex();
  DirNode* node = nodeAt(parent);
  if (!node || size_t(row) >= node->children.size()) return {};
  return createIndex(row, 0, node->children[size_t(row)].get());
}

QModelIndex SidebarModel::parent(const QModelIndex& child) const {
  DirNode* node = nodeAt(child);
  if (!node || node == rootDir.get()) return {};
  // A node with no parent pointer counts as a child of the root.
  DirNode* up = node->parent ? node->parent : rootDir.get();
  return indexOf(up);
}

int SidebarModel::rowCount(const QModelIndex& parent) const {
  if (!rootDir) return 0;
  if (!parent.isValid()) return 1;
  if (parent.column() != 0) return 0;
  DirNode* node = nodeAt(parent);
  return node ? int(node->children.size()) : 0;
}

int SidebarModel::columnCount(const QModelIndex&) const { return 1; }

bool SidebarModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

QVariant SidebarModel::data(const QModelIndex& index, int role) const {
  DirNode* node = nodeAt(index);
  if (!node) return {};
  const bool isRoot = node == rootDir.get();
  switch (role) {
    // The root stands for the whole archive and is labelled "全部文件"; other nodes use their own
    // name.
    case Qt::DisplayRole: return isRoot ? QStringLiteral("全部文件") : node->name;
    case Qt::DecorationRole:
      return UI::symbol(isRoot ? QStringLiteral("archivebox") : QStringLiteral("folder.fill"), 14);
    // Fixed 22 px rows; -1 leaves the width to the view.
    case Qt::SizeHintRole: return QSize(-1, 22);
    case Qt::ToolTipRole: return isRoot ? QVariant() : QVariant(node->path);
    case EntryPathRole: return node->path;
  }
  return {};
}

// Text and icon are cleared before drawControl, so the style paints only the background, selection
// and focus. The icon and text are then drawn by hand, leaving room for a lock badge.
void NameDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  // Background and selection as the style draws them, then our own content on top.
  const QString text = opt.text;
  const QIcon icon = opt.icon;
  opt.text.clear();
  opt.icon = QIcon();
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

  const QRect r = option.rect;
  const int iconSize = 18;
  const QRect iconRect(r.x() + 4, r.y() + (r.height() - iconSize) / 2, iconSize, iconSize);
  const bool selected = option.state & QStyle::State_Selected;
  icon.paint(painter, iconRect, Qt::AlignCenter, selected ? QIcon::Selected : QIcon::Normal);

  const bool locked = index.data(EntryEncryptedRole).toBool();
  // For example, in a row at x = 0 that is 300 wide with a lock: the icon spans 4–21, textX = 29
  // and available = 299 − 4 − 29 − 16 = 250.
  const int lockWidth = locked ? 11 + 5 : 0;
  const int textX = iconRect.right() + 1 + 7;
  const int available = r.right() - 4 - textX - lockWidth;
  const QFontMetrics fm(opt.font);
  // Middle elision keeps both the start of the name and its extension visible. A negative width is
  // clamped to zero.
  const QString shownText = fm.elidedText(text, Qt::ElideMiddle, qMax(0, available));
  painter->save();
  painter->setFont(opt.font);
  painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
  const QRect textRect(textX, r.y(), qMax(0, available), r.height());
  painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, shownText);
  if (locked) {
    const int textWidth = fm.horizontalAdvance(shownText);
    // The lock follows the drawn, possibly elided text, not the column's right edge.
    const QRect lockRect(textX + textWidth + 5, r.y() + (r.height() - 12) / 2, 11, 12);
    UI::symbol(QStringLiteral("lock.fill"), 10).paint(painter, lockRect, Qt::AlignCenter, QIcon::Disabled);
  }
  painter->restore();
}

QSize NameDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QSize s = QStyledItemDelegate::sizeHint(option, index);
  // The base hint is widened by 30 px and given at least 24 px of height.
  return QSize(s.width() + 30, qMax(s.height(), 24));
}

// Draws the whole cell itself without the style: a rounded 20% highlight card when selected, and a
// 45% ring when the cell also has focus.
void GridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QRect r = option.rect;
  const bool selected = option.state & QStyle::State_Selected;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  if (selected) {
    QColor fill = option.palette.color(QPalette::Highlight);
    fill.setAlphaF(0.2f);
    QPainterPath card;
    card.addRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter->fillPath(card, fill);
  }
  if (option.state & QStyle::State_HasFocus && selected) {
    QColor ring = option.palette.color(QPalette::Highlight);
    ring.setAlphaF(0.45f);
    painter->setPen(QPen(ring, 1));
    painter->drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  }
  const QIcon icon = qvariant_cast<QIcon>(index.data(EntryLargeIconRole));
  // A 52 px icon centred horizontally in the cell's first 104 px; the lock badge sits at its lower
  // right corner.
  icon.paint(painter, QRect(r.x() + 26, r.y() + 10, 52, 52));
  if (index.data(EntryEncryptedRole).toBool())
    UI::symbol(QStringLiteral("lock.fill"), 10).paint(painter, QRect(r.x() + 66, r.y() + 55, 12, 13));

  QFont font = vxSmall();
  painter->setFont(font);
  QColor textColor = option.palette.color(QPalette::Text);
  if (!selected) textColor = secondaryText(option.palette);
  painter->setPen(textColor);
  // The label area starts 68 px down, under the icon, and is 96 px wide. The line count is clamped
  // to 1–3; for example a 40 px high area with 13 px line spacing holds 3 lines.
  const QRect labelRect(r.x() + 4, r.y() + 68, 96, r.height() - 68 - 4);
  const QFontMetrics fm(font);
  const int maxLines = qMax(1, qMin(3, labelRect.height() / fm.lineSpacing()));
  const QString name = index.data(Qt::DisplayRole).toString();
  QTextLayout layout(name, font);
  QTextOption textOption(Qt::AlignHCenter);
  textOption.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(textOption);
  layout.beginLayout();
  QStringList lines;
  int start = 0;
  // Earlier lines take the layout's own breaks; the loop stops early when the name needs fewer
  // lines. With maxLines 1, the whole name is elided on one line.
  for (int n = 0; n < maxLines; ++n) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(labelRect.width());
    if (n == maxLines - 1) {
      // The last line carries the rest of the name, cut with an ellipsis.
      lines << fm.elidedText(name.mid(start), Qt::ElideRight, labelRect.width());
      break;
    }
    lines << name.mid(line.textStart(), line.textLength());
    // start marks where the text left for the last line begins.
    start = line.textStart() + line.textLength();
  }
  layout.endLayout();
  int y = labelRect.y();
  for (const QString& line : lines) {
    painter->drawText(QRect(labelRect.x(), y, labelRect.width(), fm.lineSpacing()),
                      Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip, line.trimmed());
    y += fm.lineSpacing();
  }
  painter->restore();
}

// Every cell has the fixed size kWidth × kHeight, whatever its contents.
QSize GridDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return {kWidth, kHeight}; }
