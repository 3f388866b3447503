// Building the main window: split view with the folder sidebar and the file area, toolbar, path bar,
// placeholder, status row and row menus; toolbar and menu enablement; the space-bar preview key.
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "drag_out.h"
#include "drop_view.h"
#include "json_read.h"
#include "main_controller.h"
#include "preferences.h"
#include "quick_preview.h"
#include "ui_helpers.h"
#include "views.h"
#include "widgets.h"

// Saves the window's layout and stops the timer when the window closes.
class WindowCloseWatcher : public QObject {
 public:
  // Parented to the controller, so the watcher is deleted along with it; the stored pointer
  // reaches the window, the previewer and the operation runner.
  explicit WindowCloseWatcher(MainController* c) : QObject(c), controller(c) {}
  // Acts only on Close events of the controller's window; every other object and event passes
  // through untouched because the filter returns false.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == controller->win && event->type() == QEvent::Close) {
      // When confirmClose refuses, the event is ignored and consumed here, so the window never
      // sees it and stays open.
      if (!controller->confirmClose()) {
        event->ignore();
        return true;
      }
      // Layout is saved first, while the splitter, sidebar and toolbar still hold their current
      // state; the preview is then cleared and polling stopped.
      controller->saveWindowState();
      controller->previewer->clear();
      controller->operations->stopPolling();
    }
    // Returning false lets the window carry on with its normal close handling once the cleanup
    // above has run.
    return false;
  }

 private:
  MainController* controller;
};

namespace {

// Gives the palette's window-text colour with only its opacity changed, so dimmed labels follow
// the active palette instead of a fixed colour; for example, alpha 0.55 is the same hue at 55%
// opacity.
QColor tinted(const QPalette& palette, double alpha) {
  QColor c = palette.color(QPalette::WindowText);
  c.setAlphaF(float(alpha));
  return c;
}

// Sets both the WindowText and Text roles, so the colour applies whichever of the two roles the
// widget paints its text with.
void setTextColor(QWidget* w, const QColor& color) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, color);
  p.setColor(QPalette::Text, color);
  w->setPalette(p);
}

}  // namespace

// kFlexible becomes an expanding spacer in setToolbarItems, so in this layout the view toggle and
// search field sit at the right edge; vxForward and vxSidebar are allowed but not shown by
// default.
QStringList MainController::defaultToolbarItems() {
  return {vxOpen, vxExtract, vxCreate, vxAdd, vxTest, kSeparator, vxBack, vxUp, kFlexible, vxView, vxSearch};
}

// Besides the whitelist, the order here is the reference order used when the customisation menu
// re-inserts an item; all real buttons come before kSeparator, and the separator and spacers come
// last.
QStringList MainController::allowedToolbarItems() {
  return {vxOpen, vxExtract, vxCreate, vxAdd, vxTest, vxBack, vxForward, vxUp, vxSidebar, vxView, vxSearch,
          kSeparator, kFlexible, kSpace};
}

// The session must exist before buildWindow, which reads its listing root and open state; the
// charset from preferences is set on the archive before anything is opened.
MainController::MainController() {
  session = new ArchiveSession(this);
  session->archive.charset = Preferences::load().charset;
  previewer = new QuickPreview(this);
  operations = new OperationRunner(this, this);
  buildWindow();
  connectOperations();
  connect(session, &ArchiveSession::folderChanged, this, &MainController::showFolder);
  connect(session, &ArchiveSession::opened, this, &MainController::showOpened);
  connect(session, &ArchiveSession::closed, this, &MainController::showClosed);
  connect(session, &ArchiveSession::busyChanged, this, &MainController::updateToolbarState);
  // Empties the rows model and detaches the sidebar root when the session announces a release, so
  // neither view keeps showing rows or folder nodes from the listing being let go.
  connect(session, &ArchiveSession::aboutToRelease, this, [this] {
    rows->setRows({});
    sidebar->setRoot(nullptr);
  });
}

// The window is created without a parent in buildWindow, so the controller deletes it; its child
// widgets and the row menus parented to it go with it.
MainController::~MainController() { delete win; }

void MainController::buildWindow() {
  win = new QMainWindow;
  win->setObjectName(QStringLiteral("MainWindow"));
  win->setWindowTitle(QStringLiteral("vellox"));
  win->resize(1080, 680);
  win->setMinimumSize(760, 470);
  win->setUnifiedTitleAndToolBarOnMac(true);
  // The watcher is parented to the controller rather than the window, so it stays alive for the
  // window's whole life.
  win->installEventFilter(new WindowCloseWatcher(this));

  // Sidebar.
  sidebar = new SidebarModel(this);
  // The sidebar gets the current listing root even before any archive is open; aboutToRelease
  // later resets it to null.
  sidebar->setRoot(session->archive.listing->rootDir);
  outline = new QTreeView;
  outline->setObjectName(QStringLiteral("outline"));
  outline->setModel(sidebar);
  outline->setHeaderHidden(true);
  outline->setIndentation(11 + 4);
  outline->setUniformRowHeights(true);
  outline->setFrameShape(QFrame::NoFrame);
  outline->setSelectionMode(QAbstractItemView::SingleSelection);
  outline->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  outline->setTextElideMode(Qt::ElideRight);
  outline->setAttribute(Qt::WA_MacShowFocusRect, false);
  outline->setIconSize(QSize(16, 16));
  // A change of sidebar selection navigates to that folder; syncSidebar relies on
  // sidebarSelectionChanged ignoring the current folder.
  connect(outline->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { sidebarSelectionChanged(); });
  // Lets eventFilter handle Space and Backspace while the folder tree has focus.
  outline->installEventFilter(this);

  sidebarPane = new QWidget;
  auto* sideLayout = new QVBoxLayout(sidebarPane);
  sideLayout->setContentsMargins(0, 6, 0, 0);
  auto* sideTitle = new QLabel(QStringLiteral("目录"));
  sideTitle->setFont(vxSmall());
  setTextColor(sideTitle, tinted(sideTitle->palette(), 0.55));
  sideTitle->setContentsMargins(10, 0, 0, 2);
  sideLayout->addWidget(sideTitle);
  sideLayout->addWidget(outline);
  // Clamps the sidebar to 178–340 px. Together with the 460 px minimum of the file area, this
  // stays under the window's 760 px minimum width.
  sidebarPane->setMinimumWidth(178);
  sidebarPane->setMaximumWidth(340);

  buildFilesArea();
  filesBox->setMinimumWidth(460);

  split = new QSplitter(Qt::Horizontal);
  split->setObjectName(QStringLiteral("vellox.split"));
  split->addWidget(sidebarPane);
  split->addWidget(filesBox);
  // Only the sidebar can be dragged shut; the file area can never collapse.
  split->setCollapsible(0, true);
  split->setCollapsible(1, false);
  // With stretch 0 and 1, extra width from a resize goes entirely to the file area, so the sidebar
  // keeps its width.
  split->setStretchFactor(0, 0);
  split->setStretchFactor(1, 1);
  // The initial 220 + 860 equals the 1080 px starting width of the window; a saved splitter state
  // later overrides it.
  split->setSizes({220, 860});
  split->setHandleWidth(1);
  win->setCentralWidget(split);

  // Toolbar.
  toolbar = new QToolBar(QStringLiteral("工具栏"));
  toolbar->setObjectName(QStringLiteral("MainToolbar"));
  toolbar->setMovable(false);
  toolbar->setFloatable(false);
  toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  toolbar->setIconSize(QSize(22, 22));
  toolbar->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(toolbar, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    // Customisation: every allowed item can be shown or hidden; the choice is saved with the window.
    QMenu menu;
    // Spacers and the separator have no entry here, so the check below leaves them out of the
    // menu; they can only come back through 恢复默认.
    static const QHash<QString, QString> names{
        {vxOpen, "打开"}, {vxExtract, "解压到…"}, {vxCreate, "新建压缩"}, {vxAdd, "添加文件…"}, {vxTest, "校验"},
        {vxBack, "后退"}, {vxForward, "前进"}, {vxUp, "上一级"}, {vxSidebar, "侧栏"},
        {vxView, "视图"}, {vxSearch, "搜索"}};
    for (const QString& id : allowedToolbarItems()) {
      if (!names.contains(id)) continue;
      QAction* a = menu.addAction(names.value(id));
      a->setCheckable(true);
      // Each item is checked from toolbarIds, which setToolbarItems rebuilds, so the menu reflects
      // what is on the toolbar at the moment it opens.
      a->setChecked(toolbarIds.contains(id));
      connect(a, &QAction::toggled, this, [this, id](bool on) {
        // The handler works on a copy and hands the result to setToolbarItems, so toolbarIds only
        // ever changes through that one path.
        QStringList ids = toolbarIds;
        if (on) {
          // Keep the default order where the item has a place in it.
          const QStringList order = allowedToolbarItems();
          // Starts at the end and moves to the first current item that comes later in the allowed
          // order than the new one but before kSeparator. Adding vxForward (order 6) to the
          // defaults stops at vxUp (order 7), giving …vxBack, vxForward, vxUp.
          int at = ids.size();
          for (int i = 0; i < ids.size(); ++i)
            if (order.indexOf(ids[i]) > order.indexOf(id) && order.indexOf(ids[i]) < order.indexOf(kSeparator)) {
              at = i;
              break;
            }
          ids.insert(at, id);
        } else {
          // removeAll also drops any repeated copy of the id.
          ids.removeAll(id);
        }
        setToolbarItems(ids);
      });
    }
    menu.addSeparator();
    connect(menu.addAction(QStringLiteral("恢复默认")), &QAction::triggered, this,
            [this] { setToolbarItems(defaultToolbarItems()); });
    // Runs modally at the click point; the menu lives on the stack, so its actions and their
    // connections end when this lambda returns.
    menu.exec(toolbar->mapToGlobal(pos));
  });
  win->addToolBar(Qt::TopToolBarArea, toolbar);
  // The actions must exist before setToolbarItems, which looks every id up in toolbarActions.
  buildToolbarActions();
  // Defaults go in first; restoreWindowState, just below, replaces them when a saved list exists.
  setToolbarItems(defaultToolbarItems());

  buildKeys();
  // Restoring runs after the toolbar and keys exist, and before the refresh calls below, so those
  // calls see the restored sidebar and toolbar.
  restoreWindowState();
  applyViewMode();
  updatePathBar();
  updateToolbarState();
  selectionChanged();
}

// Builds every toolbar action once and keeps it in toolbarActions by id; setToolbarItems only adds
// and removes these, it never recreates them.
void MainController::buildToolbarActions() {
  struct Spec {
    QString id, label, symbol, shortcut;
    void (MainController::*action)();
  };
  const Spec specs[] = {
      {vxOpen, "打开", "folder", "Ctrl+O", &MainController::openArchive},
      {vxExtract, "解压到…", "square.and.arrow.down", "Ctrl+E", &MainController::extractAction},
      {vxCreate, "新建压缩", "archivebox", "Ctrl+Shift+N", &MainController::createAction},
      {vxAdd, "添加文件…", "plus", "Ctrl+Shift+A", &MainController::addFilesAction},
      {vxTest, "校验", "checkmark.shield", "Ctrl+T", &MainController::testAction},
      {vxUp, "上一级", "chevron.up", "Ctrl+↑", &MainController::goUp},
      {vxBack, "后退", "chevron.left", "Alt+←", &MainController::goBack},
      {vxForward, "前进", "chevron.right", "Alt+→", &MainController::goForward},
  };
  // The shortcut text appears only in the tooltip, for example "打开 · Ctrl+O"; these actions get no
  // shortcut of their own.
  for (const Spec& s : specs) {
    auto* a = new QAction(UI::symbol(s.symbol, 16), s.label, this);
    a->setObjectName(s.id);
    a->setToolTip(s.label + QStringLiteral(" · ") + s.shortcut);
    connect(a, &QAction::triggered, this, s.action);
    toolbarActions.insert(s.id, a);
  }
  auto* sidebarAction = new QAction(UI::symbol(QStringLiteral("sidebar.left"), 16), QStringLiteral("侧栏"), this);
  sidebarAction->setObjectName(vxSidebar);
  connect(sidebarAction, &QAction::triggered, this, &MainController::toggleSidebar);
  toolbarActions.insert(vxSidebar, sidebarAction);

  // Segment 0 is the list view and segment 1 the icon view; viewModeChanged reads the selected
  // index, not the signal's arguments.
  viewToggle = new SegmentedControl({QStringLiteral("列表"), QStringLiteral("图标")});
  viewToggle->setFixedWidth(120);
  viewToggle->segment(0)->setIcon(UI::symbol(QStringLiteral("list.bullet"), 14));
  viewToggle->segment(1)->setIcon(UI::symbol(QStringLiteral("square.grid.2x2"), 14));
  for (int i = 0; i < 2; ++i) viewToggle->segment(i)->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  connect(viewToggle, &SegmentedControl::activated, this, &MainController::viewModeChanged);
  // Wrapping the control in a QWidgetAction lets it be placed, removed and saved by id exactly
  // like a button.
  auto* viewAction = new QWidgetAction(this);
  viewAction->setObjectName(vxView);
  viewAction->setText(QStringLiteral("视图"));
  viewAction->setDefaultWidget(viewToggle);
  toolbarActions.insert(vxView, viewAction);

  searchField = new QLineEdit;
  searchField->setObjectName(QStringLiteral("searchField"));
  searchField->setPlaceholderText(QStringLiteral("搜索压缩包"));
  searchField->setClearButtonEnabled(true);
  searchField->addAction(UI::symbol(QStringLiteral("magnifyingglass"), 14), QLineEdit::LeadingPosition);
  searchField->setFixedWidth(220);
  // Emitted on every edit, including the clear done by Escape in eventFilter.
  connect(searchField, &QLineEdit::textChanged, this, &MainController::searchChanged);
  auto* searchAction = new QWidgetAction(this);
  searchAction->setObjectName(vxSearch);
  searchAction->setText(QStringLiteral("搜索"));
  searchAction->setDefaultWidget(searchField);
  toolbarActions.insert(vxSearch, searchAction);
}

// Rebuilds the toolbar from scratch in the given order. Unknown ids are dropped, buttons are
// placed at most once, and separators and spacers may repeat; toolbarIds records exactly what was
// placed.
void MainController::setToolbarItems(const QStringList& identifiers) {
  // removeAction does not delete anything; the actions stay owned by the controller and can be
  // added again.
  for (QAction* a : toolbar->actions()) toolbar->removeAction(a);
  // Separators and spacer actions are created fresh on every rebuild, so the previous ones are
  // deleted here.
  qDeleteAll(toolbarFillers);
  toolbarFillers.clear();
  toolbarIds.clear();
  const QStringList allowed = allowedToolbarItems();
  for (const QString& id : identifiers) {
    if (!allowed.contains(id)) continue;  // any other identifier gives no item
    if (id == kSeparator) {
      toolbarFillers << toolbar->addSeparator();
    } else if (id == kFlexible || id == kSpace) {
      auto* spacer = new QWidget;
      // kFlexible takes all free width; kSpace is a fixed 16 px gap.
      if (id == kFlexible)
        spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
      else
        spacer->setFixedWidth(16);
      toolbarFillers << toolbar->addWidget(spacer);
    } else if (toolbarIds.contains(id)) {
      continue;
    } else {
      toolbar->addAction(toolbarActions.value(id));
    }
    // Fillers are recorded too, so the saved list keeps the exact layout, spacers included.
    toolbarIds << id;
  }
  // A widget action's control is shown by the toolbar; one taken out must not linger in view.
  for (const QString& id : {vxView, vxSearch})
    if (!toolbarIds.contains(id)) static_cast<QWidgetAction*>(toolbarActions.value(id))->defaultWidget()->hide();
  // Only real buttons are flattened; the view and search entries are skipped because they display
  // their own widgets.
  for (const QString& id : toolbarActions.keys()) {
    if (id == vxView || id == vxSearch) continue;
    if (auto* button = qobject_cast<QToolButton*>(toolbar->widgetForAction(toolbarActions.value(id))))
      button->setAutoRaise(true);
  }
  // updateToolbarState only touches ids present on the toolbar, so enablement is reapplied after
  // every rebuild.
  updateToolbarState();
}

// The file area, top to bottom: the path bar, the views over one rows model with the placeholder
// above them, a rule, and the status row. Dropping files anywhere on it goes to acceptDrop.
void MainController::buildFilesArea() {
  filesBox = new DropView;
  filesBox->setObjectName(QStringLiteral("filesBox"));
  filesBox->setAcceptDrops(true);
  // The drop callbacks are stored in the widget; through the guarded pointer they refuse a drop,
  // or do nothing, once the controller is gone.
  QPointer<MainController> weak(this);
  filesBox->canDrop = [weak](const QList<QUrl>& urls) { return weak ? weak->acceptDrop(urls) : false; };
  filesBox->onAccept = [weak](const QList<QUrl>& urls) {
    if (!weak) return;
    weak->dropped(urls);
  };

  auto* outer = new QVBoxLayout(filesBox);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  pathBar = new QWidget;
  pathBar->setObjectName(QStringLiteral("pathBar"));
  auto* pathLayout = new QHBoxLayout(pathBar);
  pathLayout->setSpacing(2);
  pathLayout->setContentsMargins(12, 5, 12, 5);
  pathLayout->setAlignment(Qt::AlignVCenter);
  outer->addWidget(pathBar);

  // One model feeds both the table and the grid, so switching views keeps the same rows.
  rows = new RowsModel(this);
  rows->makeDragData = [this](const QList<int>& dragged) { return dragData(dragged); };
  rows->onRename = [this](const Entry& entry, const QString& name) { renameEntry(entry, name); };
  buildTable();
  buildGrid();
  // Each view gets its own menu with its own actions, and every one of them is registered in
  // menuActions.
  tableMenu = buildRowMenu();
  gridMenu = buildRowMenu();
  connect(table, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { showRowMenu(table, tableMenu, pos); });
  connect(grid, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { showRowMenu(grid, gridMenu, pos); });
  emptyBox = buildEmptyBox();

  auto* content = new QWidget;
  // The table, the grid and the placeholder share one grid cell and overlap; which one shows is
  // decided by visibility, with the placeholder, added last, lying on top.
  auto* contentLayout = new QGridLayout(content);
  contentLayout->setContentsMargins(0, 0, 0, 0);
  contentLayout->addWidget(table, 0, 0);
  contentLayout->addWidget(grid, 0, 0);
  contentLayout->addWidget(emptyBox, 0, 0);
  outer->addWidget(content, 1);

  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  auto* lineRow = new QHBoxLayout;
  lineRow->setContentsMargins(6, 0, 6, 0);
  lineRow->addWidget(line);
  outer->addLayout(lineRow);
  outer->addWidget(buildStatusRow());
}

// Returns null, so no drag starts, when an operation is running or none of the dragged rows maps
// to an entry; otherwise it returns one promise per entry together with the runner below.
QMimeData* MainController::dragData(const QList<int>& dragged) {
  // The engine has one progress record and cancel flag; a drag during a running operation would
  // share them, so such drags are not started.
  if (isBusy()) return nullptr;
  QList<Promise> promises;
  // Row numbers index into shown(); any row past its end is skipped instead of being read.
  for (int row : dragged)
    if (row < shown().size()) promises << Promise::make(session->archive, shown()[row]);
  if (promises.isEmpty()) return nullptr;
  // The drop target's request is served through the operation runner: progress in the status
  // row, the cancel button (and Escape) stop it.
  QPointer<MainController> weak(this);
  // The drop target calls this with the work to do and a completion callback; the work is then run
  // through runOperation like any other task.
  auto runner = [weak](std::function<QJsonObject()> work, std::function<void(const QJsonObject&)> done) {
    // Another operation holds the engine: the target gets nothing, the window's status stays its own.
    if (!weak || weak->isBusy()) return done(QJsonObject{{"ok", false}, {"message", QStringLiteral("已有任务在进行中")}});
    // The status at request time is remembered so a successful drop can put it back.
    const QString before = weak->statusText();
    auto report = [weak, before, done](const QJsonObject& answer) {
      // The target is answered before the status is touched, and the controller is checked only
      // afterwards, so the target always gets its reply.
      done(answer);
      if (!weak) return;
      // Success restores the earlier status; a cancelled outcome and a failure each get their own
      // text, and a failure falls back to a default when the answer has no message.
      if (J::ok(answer))
        weak->setStatus(before);
      else if (outcomeOf(answer) == Outcome::cancelled)
        weak->setStatus(QStringLiteral("已取消解压"));
      else
        weak->setStatus(QStringLiteral("解压失败：") + J::str(answer, "message", QStringLiteral("未知错误")));
    };
    weak->runOperation(QStringLiteral("正在解压"), std::move(work), report);
  };
  return new PromiseMimeData(promises, runner, true);
}

// The list view: sortable columns, F2 renames in place, rows drag out.
void MainController::buildTable() {
  table = new QTableView;
  table->setObjectName(QStringLiteral("table"));
  table->setModel(rows);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table->setShowGrid(false);
  table->setWordWrap(false);
  table->setTextElideMode(Qt::ElideRight);
  table->setFrameShape(QFrame::NoFrame);
  table->setAlternatingRowColors(true);
  // Clicking a header sorts by it, with the usual indicator; until then rows keep the archive's order.
  table->setSortingEnabled(true);
  table->horizontalHeader()->setSortIndicatorShown(true);
  // Section −1 means no column shows as sorted, so the model's own order stands until a header is
  // clicked.
  table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  table->setTabKeyNavigation(false);
  table->verticalHeader()->hide();
  // Rows are a fixed 24 px, and row height is never computed from content.
  table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table->verticalHeader()->setDefaultSectionSize(24);
  table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  table->setItemDelegateForColumn(0, new NameDelegate(table));
  auto* header = table->horizontalHeader();
  header->setHighlightSections(false);
  header->setSectionsMovable(false);
  // Columns 0–4 get starting widths, and the last column absorbs whatever width remains.
  header->setStretchLastSection(true);
  header->setMinimumSectionSize(40);
  header->resizeSection(0, 330);
  header->resizeSection(1, 86);
  header->resizeSection(2, 86);
  header->resizeSection(3, 60);
  header->resizeSection(4, 128);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  table->setContextMenuPolicy(Qt::CustomContextMenu);
  table->setDragEnabled(true);
  // Rows can be dragged out but nothing can be dropped onto the view itself; the copy action is
  // what dragData's mime data offers.
  table->setDragDropMode(QAbstractItemView::DragOnly);
  table->setDefaultDropAction(Qt::CopyAction);
  // F2 renames in place (the model allows it while the archive can change); a double click opens.
  table->setEditTriggers(QAbstractItemView::EditKeyPressed);
  // Both views start hidden; applyViewMode decides which one appears.
  table->hide();
  // Opens the current selection rather than the clicked index, which the double click has already
  // selected.
  connect(table, &QAbstractItemView::doubleClicked, this, [this] { openSelected(); });
  connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionChanged(); });
  table->installEventFilter(this);
}

// The icon view over the same rows.
void MainController::buildGrid() {
  grid = new QListView;
  grid->setObjectName(QStringLiteral("grid"));
  grid->setModel(rows);
  grid->setViewMode(QListView::IconMode);
  grid->setItemDelegate(new GridDelegate(grid));
  // Each cell is the delegate's size plus 8 px of width and 10 px of height, which gives the space
  // between icons.
  grid->setGridSize(QSize(GridDelegate::kWidth + 8, GridDelegate::kHeight + 10));
  grid->setSpacing(0);
  grid->setContentsMargins(14, 14, 14, 14);
  grid->setResizeMode(QListView::Adjust);
  // Static movement stops icons from being rearranged by dragging, so a drag starts a drag-out
  // instead.
  grid->setMovement(QListView::Static);
  grid->setUniformItemSizes(true);
  grid->setWrapping(true);
  grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
  grid->setEditTriggers(QAbstractItemView::EditKeyPressed);
  grid->setFrameShape(QFrame::NoFrame);
  grid->setContextMenuPolicy(Qt::CustomContextMenu);
  grid->setDragEnabled(true);
  grid->setDragDropMode(QAbstractItemView::DragOnly);
  grid->setDefaultDropAction(Qt::CopyAction);
  // Items are laid out 2000 at a time, so a very large folder does not block the window while the
  // grid is being arranged.
  grid->setLayoutMode(QListView::Batched);
  grid->setBatchSize(2000);
  grid->hide();
  connect(grid, &QAbstractItemView::doubleClicked, this, [this] { openSelected(); });
  connect(grid->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionChanged(); });
  grid->installEventFilter(this);
}

// Placeholder, opaque so it lies above the views when an archive is closed.
QWidget* MainController::buildEmptyBox() {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("emptyBox"));
  // Filling with the Base colour makes the placeholder opaque, so it covers the views lying
  // beneath it in the same cell.
  box->setAutoFillBackground(true);
  box->setBackgroundRole(QPalette::Base);
  auto* emptyLayout = new QVBoxLayout(box);
  emptyLayout->addStretch(1);
  auto* symbolLabel = new QLabel;
  // The icon is drawn in Disabled mode for a greyed look.
  symbolLabel->setPixmap(UI::symbol(QStringLiteral("archivebox"), 56).pixmap(QSize(64, 64), QIcon::Disabled));
  symbolLabel->setAlignment(Qt::AlignCenter);
  emptyLayout->addWidget(symbolLabel);
  emptyLayout->addSpacing(16);
  auto* dropHere = new QLabel(QStringLiteral("把压缩包拖到这里"));
  QFont big = dropHere->font();
  // The heading is 1.4× the label's default size, in demibold.
  big.setPointSizeF(big.pointSizeF() * 1.4);
  big.setWeight(QFont::DemiBold);
  dropHere->setFont(big);
  dropHere->setAlignment(Qt::AlignCenter);
  setTextColor(dropHere, tinted(dropHere->palette(), 0.62));
  emptyLayout->addWidget(dropHere);
  emptyLayout->addSpacing(7);
  auto* formats = new QLabel(QStringLiteral(
      "支持 ZIP · 7Z · RAR · TAR · GZ · BZ2 · XZ · ZST · LZMA · Z · LZ · LZ4 · ISO · CAB · LZH · CPIO · DEB · RPM · XAR"));
  formats->setFont(vxSmall());
  formats->setAlignment(Qt::AlignCenter);
  setTextColor(formats, tinted(formats->palette(), 0.42));
  emptyLayout->addWidget(formats);
  emptyLayout->addSpacing(7);
  auto* openButton = new QPushButton(QStringLiteral("打开压缩包…"));
  openButton->setObjectName(QStringLiteral("openButton"));
  openButton->setMinimumHeight(32);
  openButton->setMinimumWidth(140);
  // This button leads to the same openArchive as the toolbar and Ctrl+O.
  connect(openButton, &QPushButton::clicked, this, &MainController::openArchive);
  auto* buttonRow = new QHBoxLayout;
  buttonRow->addStretch(1);
  buttonRow->addWidget(openButton);
  buttonRow->addStretch(1);
  emptyLayout->addLayout(buttonRow);
  emptyLayout->addStretch(1);
  emptyLayout->addSpacing(28);  // sits a little above the centre
  return box;
}

// The status row: the status text, 查看告警, the entry count, and the progress bar with its cancel button.
QWidget* MainController::buildStatusRow() {
  auto* status = new QWidget;
  auto* statusLayout = new QHBoxLayout(status);
  statusLayout->setContentsMargins(12, 5, 12, 7);
  statusLayout->setSpacing(8);
  // The full text is kept and elided to fit; statusText returns the full text, not the visible
  // one.
  statusLabel = new ElidedLabel;
  statusLabel->setObjectName(QStringLiteral("statusLabel"));
  statusLabel->setFont(vxSmall());
  setTextColor(statusLabel, tinted(statusLabel->palette(), 0.62));
  statusLabel->setFullText(QStringLiteral("就绪"));
  // The Ignored horizontal policy keeps a long status from widening the window, and stretch 1
  // pushes the other items to the right.
  statusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  statusLayout->addWidget(statusLabel, 1);
  statusLayout->addSpacing(10);
  countLabel = new QLabel;
  countLabel->setObjectName(QStringLiteral("countLabel"));
  countLabel->setFont(vxSmall());
  countLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  setTextColor(countLabel, tinted(countLabel->palette(), 0.42));
  warningsButton = new QToolButton;
  warningsButton->setObjectName(QStringLiteral("warningsButton"));
  warningsButton->setText(QStringLiteral("查看告警"));
  warningsButton->setFont(vxSmall());
  warningsButton->setAutoRaise(true);
  // Stays hidden until offerWarnings receives a non-empty list.
  warningsButton->hide();
  connect(warningsButton, &QToolButton::clicked, this, &MainController::showWarnings);
  statusLayout->addWidget(warningsButton);
  statusLayout->addWidget(countLabel);
  progress = new QProgressBar;
  progress->setObjectName(QStringLiteral("progress"));
  progress->setFixedWidth(170);
  progress->setMaximumHeight(10);
  progress->setTextVisible(false);
  // A 0–0 range is Qt's busy indicator; progressValue treats a maximum of 0 as no measurable
  // progress.
  progress->setRange(0, 0);
  progress->hide();
  statusLayout->addWidget(progress);
  cancelButton = new QToolButton;
  cancelButton->setObjectName(QStringLiteral("cancelButton"));
  cancelButton->setText(QStringLiteral("取消"));
  cancelButton->setFont(vxSmall());
  cancelButton->setAutoRaise(false);
  cancelButton->hide();
  connect(cancelButton, &QToolButton::clicked, this, &MainController::cancelOperation);
  statusLayout->addWidget(cancelButton);
  return status;
}

// Builds one row menu from the table; an entry with a null title becomes a separator. Every
// command is registered in menuActions under its name, so validateMenuItem can enable or disable
// it.
QMenu* MainController::buildRowMenu() {
  auto* menu = new QMenu(win);
  struct Item {
    const char* title;
    const char* name;
    void (MainController::*action)();
    QKeySequence key;
  };
  const Item items[] = {
      {"打开 / 进入", "openSelected", &MainController::openSelected, {}},
      {"快速预览", "quickPreview", &MainController::quickPreview, QKeySequence(Qt::Key_Space)},
      {"用默认应用打开", "openWithDefaultApp", &MainController::openWithDefaultApp, {}},
      {"打开方式…", "openWith", &MainController::openWith, {}},
      {nullptr, nullptr, nullptr, {}},
      {"解压到…", "extractAction", &MainController::extractAction, QKeySequence(QStringLiteral("Ctrl+E"))},
      {"复制到…", "copySelectedTo", &MainController::copySelectedTo, {}},
      {"显示简介", "showInfo", &MainController::showInfo, QKeySequence(QStringLiteral("Ctrl+I"))},
      {nullptr, nullptr, nullptr, {}},
      {"重命名", "renameSelected", &MainController::renameSelected, QKeySequence(Qt::Key_F2)},
      {"删除", "deleteSelected", &MainController::deleteSelected, QKeySequence(Qt::Key_Delete)},
      {nullptr, nullptr, nullptr, {}},
      {"重新打开压缩包", "refreshAction", &MainController::refreshAction, QKeySequence(QStringLiteral("Ctrl+R"))},
  };
  // A command greyed out for a read-only archive says why.
  menu->setToolTipsVisible(true);
  for (const Item& item : items) {
    if (!item.title) {
      menu->addSeparator();
      continue;
    }
    // The titles are UTF-8 literals, so they are decoded as UTF-8 to show the Chinese text
    // correctly.
    QAction* a = menu->addAction(QString::fromUtf8(item.title));
    // The key is shown as a hint; the menu bar owns the working shortcut.
    a->setShortcut(item.key);
    a->setShortcutContext(Qt::WidgetShortcut);
    connect(a, &QAction::triggered, this, item.action);
    trackMenuAction(a, QString::fromLatin1(item.name));
  }
  return menu;
}

void MainController::showRowMenu(QWidget* view, QMenu* menu, const QPoint& pos) {
  // Only the table and the grid call this; pos is in viewport coordinates, which indexAt expects
  // and the mapping below follows.
  auto* itemView = qobject_cast<QAbstractItemView*>(view);
  const QModelIndex at = itemView->indexAt(pos);
  // Right-clicking an unselected row makes it the selection, as file managers do.
  if (at.isValid() && !itemView->selectionModel()->isSelected(at)) {
    // The Rows flag selects the whole table row; a click on empty space keeps the current
    // selection.
    itemView->selectionModel()->select(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  // Refreshes every tracked action, in both menus, from the current state just before showing.
  for (auto it = menuActions.cbegin(); it != menuActions.cend(); ++it) it.key()->setEnabled(validateMenuItem(it.value()));
  menu->exec(itemView->viewport()->mapToGlobal(pos));
}

// Records the action's command name and takes it out of the map when the action is destroyed, so
// menuActions never holds a dead pointer.
void MainController::trackMenuAction(QAction* action, const QString& name) {
  menuActions.insert(action, name);
  connect(action, &QObject::destroyed, this, [this, action] { menuActions.remove(action); });
  action->setEnabled(validateMenuItem(name));
}

// Decides from the command name alone. An empty name and any unlisted name stay enabled; for
// example "deleteSelected" follows canEdit, and "showInfo" needs an open archive and no running
// operation.
bool MainController::validateMenuItem(const QString& action) const {
  static const QStringList needArchive{"extractAction", "testAction",     "refreshAction", "closeArchive",
                                       "goUp",          "goBack",         "goForward",     "quickPreview",
                                       "openSelected",  "copySelectedTo", "showInfo",      "openWithDefaultApp", "openWith",
                                       "showProperties"};
  // Keys that have no command name are always enabled.
  if (action.isEmpty()) return true;
  if (needArchive.contains(action)) return session->isOpen() && !isBusy();
  // Opening or creating needs no archive, only that no operation is running.
  if (action == u"openArchive" || action == u"createAction") return !isBusy();
  if (action == u"addFilesAction" || action == u"deleteSelected" || action == u"renameSelected") return canEdit();
  return true;
}

// Brings toolbar buttons, row-menu items, tooltips and the model's rename permission into line
// with the open, busy and editable state; it runs on busyChanged and after each toolbar rebuild.
void MainController::updateToolbarState() {
  const bool open = session->isOpen();
  const bool busy = isBusy();
  const Archive& archive = session->archive;
  auto set = [this](const QString& id, bool enabled) {
    // An action not on the toolbar keeps its old state until setToolbarItems places it and calls
    // this method again.
    if (toolbarIds.contains(id)) toolbarActions.value(id)->setEnabled(enabled);
  };
  set(vxExtract, open && !busy);
  set(vxTest, open && !busy);
  set(vxUp, open && !busy && !archive.cwd.isEmpty());
  set(vxBack, open && !busy && !session->navStack.isEmpty());
  set(vxForward, open && !busy && !session->navForward.isEmpty());
  set(vxCreate, !busy);
  set(vxOpen, !busy);
  set(vxAdd, canEdit());
  // The read-only reason is looked up only for an open archive; with none open, the tooltip goes
  // back to the label and shortcut.
  const std::optional<QString> readOnly = open ? readOnlyReason(archive) : std::nullopt;
  if (QAction* add = toolbarActions.value(vxAdd))
    add->setToolTip(readOnly ? *readOnly : add->text() + QStringLiteral(" · Ctrl+Shift+A"));
  // Keeps in-place renaming in the model (F2) in step with the rename command.
  rows->renamable = canEdit();
  static const QStringList editing{"addFilesAction", "deleteSelected", "renameSelected"};
  // Qt fires shortcuts of enabled actions without showing their menu, so menus follow the state here.
  for (auto it = menuActions.cbegin(); it != menuActions.cend(); ++it) {
    it.key()->setEnabled(validateMenuItem(it.value()));
    if (editing.contains(it.value())) it.key()->setToolTip(readOnly ? *readOnly : it.key()->text());
  }
}

// Builds one path-bar button that carries its folder path in a property; an empty path stands for
// the archive root. The title is middle-elided at 260 px, with a tooltip only when it was cut.
QWidget* MainController::chip(const QString& title, const QString& path, const QString& symbol) {
  auto* button = new QToolButton;
  button->setObjectName(QStringLiteral("chip"));
  button->setProperty("vxPath", path);
  button->setAutoRaise(true);
  button->setFont(vxSmall());
  const QFontMetrics fm(vxSmall());
  const QString shown = fm.elidedText(title, Qt::ElideMiddle, 260);
  button->setText(shown);
  if (shown != title) button->setToolTip(title);
  if (!symbol.isEmpty()) {
    button->setIcon(UI::symbol(symbol, 11));
    button->setIconSize(QSize(14, 14));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  } else {
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  }
  // The path is read from the property at click time, so the lambda does not capture it.
  connect(button, &QToolButton::clicked, this, [this, button] { chipClicked(button->property("vxPath").toString()); });
  return button;
}

void MainController::chipClicked(const QString& path) { navigate(path, true); }

// Rebuilds the bar: an optional outer-archive label, the root chip, then a chevron and a chip for
// each folder. For cwd "a/b/c", the chips lead to "", "a", "a/b" and "a/b/c".
void MainController::updatePathBar() {
  auto* layout = static_cast<QHBoxLayout*>(pathBar->layout());
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      // Widgets are deleted later, not at once, because this can run from a chip's own click
      // handler.
      w->deleteLater();
    }
    delete item;
  }
  const Archive& archive = session->archive;
  if (!archive.openedFrom.isEmpty()) {
    // The archive it came from names the first chip; it is not a folder of this one.
    auto* outer = new QLabel(archive.openedFrom.section(u'/', -1) + QStringLiteral(" ›"));
    outer->setObjectName(QStringLiteral("outerArchive"));
    outer->setToolTip(archive.openedFrom);
    layout->addWidget(outer);
  }
  const QString title = archive.isOpen() ? archive.path.section(u'/', -1) : QStringLiteral("未打开压缩包");
  layout->addWidget(chip(title, QString(), QStringLiteral("archivebox")));
  QString accumulated;
  // Skipping empty parts means leading, trailing or doubled slashes never produce empty chips.
  for (const QString& part : archive.cwd.split(u'/', Qt::SkipEmptyParts)) {
    auto* chevron = new QLabel;
    chevron->setObjectName(QStringLiteral("chevron"));
    chevron->setPixmap(UI::symbol(QStringLiteral("chevron.right"), 9).pixmap(QSize(10, 10), QIcon::Disabled));
    chevron->setFixedWidth(10);
    layout->addWidget(chevron);
    accumulated = accumulated.isEmpty() ? part : accumulated + u'/' + part;
    layout->addWidget(chip(part, accumulated, QString()));
  }
  // Keeps the chips at the left; the bar keeps its height even without an archive.
  layout->addStretch(1);
  for (int i = 0; i < layout->count(); ++i)
    if (QWidget* w = layout->itemAt(i)->widget()) w->show();
}

// Navigates to the folder picked in the tree: the root goes to the empty path, and any other node
// only when it differs from cwd. That check keeps the selection made by syncSidebar from
// navigating again.
void MainController::sidebarSelectionChanged() {
  const QModelIndexList selected = outline->selectionModel()->selectedIndexes();
  if (selected.isEmpty()) return;
  DirNode* node = sidebar->nodeAt(selected.first());
  if (!node) return;
  if (node == sidebar->root()) {
    navigate(QString(), true);
  } else if (node->path != session->archive.cwd) {
    navigate(node->path, true);
  }
}

// Expands the root, then each ancestor of cwd that the session can resolve, then selects and
// scrolls to the current folder; it stops quietly when that folder or its index is not found.
void MainController::syncSidebar() {
  const QModelIndex rootIndex = sidebar->index(0, 0);
  outline->expand(rootIndex);
  const QString& cwd = session->archive.cwd;
  for (const QString& path : ArchiveTree::ancestors(cwd)) {
    if (DirNode* node = session->folder(path)) outline->expand(sidebar->indexOf(node));
  }
  DirNode* target = cwd.isEmpty() ? sidebar->root() : session->folder(cwd);
  if (!target) return;
  const QModelIndex index = sidebar->indexOf(target);
  if (!index.isValid()) return;
  // Selecting the current folder reaches the handler, which then has nothing to do.
  outline->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  outline->scrollTo(index);
}

// isHidden reflects an explicit hide even before the window is shown, whereas isVisible would be
// false until then.
bool MainController::sidebarVisible() const { return !sidebarPane->isHidden(); }

void MainController::toggleSidebar() { sidebarPane->setVisible(sidebarPane->isHidden()); }

void MainController::focusSearch() {
  // Does nothing when the search field is not on the toolbar, where it could not be seen.
  if (!toolbarIds.contains(vxSearch)) return;
  searchField->setFocus(Qt::ShortcutFocusReason);
  // The text is selected, so typing replaces the previous query.
  searchField->selectAll();
}

// Stores the choice, shows the matching view, then rebuilds the rows for it.
void MainController::viewModeChanged() {
  QSettings().setValue(QStringLiteral("vxViewGrid"), viewToggle->selectedSegment() == 1);
  applyViewMode();
  rebuildRows();
}

// Goes through the same path as a click on the toggle, so a mode set from code is saved too.
void MainController::setViewMode(bool gridMode) {
  viewToggle->setSelectedSegment(gridMode ? 1 : 0);
  viewModeChanged();
}

// Keys that work wherever the focus is in the window, besides the menu bar's.
void MainController::buildKeys() {
  struct Key {
    const char* name;
    QKeySequence sequence;
    void (MainController::*action)();
  };
  const Key keys[] = {
      {"keyUp", QKeySequence(Qt::ALT | Qt::Key_Up), &MainController::goUp},
      {"keyBack", QKeySequence(Qt::ALT | Qt::Key_Left), &MainController::goBack},
      {"keyForward", QKeySequence(Qt::ALT | Qt::Key_Right), &MainController::goForward},
      {"keyInfo", QKeySequence(Qt::CTRL | Qt::Key_I), &MainController::showInfo},
  };
  // Each key becomes a window-wide action attached to win; it works only while an archive is open
  // and no operation is running, and otherwise it is silently dropped.
  for (const Key& k : keys) {
    auto* a = new QAction(win);
    a->setObjectName(QLatin1String(k.name));
    a->setShortcut(k.sequence);
    a->setShortcutContext(Qt::WindowShortcut);
    // The member pointer is captured by value, since the keys array is local to this function.
    connect(a, &QAction::triggered, this, [this, action = k.action] {
      if (session->isOpen() && !isBusy()) (this->*action)();
    });
    win->addAction(a);
  }
  // Lets eventFilter handle Escape and the shortcut override in the search field.
  searchField->installEventFilter(this);
}

// Handles shortcut overrides in the search field, Escape in the search field and the views, and,
// in the views with an archive open, Space, Enter, Delete and Backspace; anything else goes on to
// the default handling.
bool MainController::eventFilter(QObject* watched, QEvent* event) {
  const bool view = watched == table || watched == grid || watched == outline;
  if (watched == searchField && event->type() == QEvent::ShortcutOverride) {
    // The field would take Ctrl+E and Ctrl+I as line-editing keys; the window's commands win.
    auto* key = static_cast<QKeyEvent*>(event);
    const QKeyCombination combo = key->keyCombination();
    if (combo == QKeyCombination(Qt::ControlModifier, Qt::Key_E) || combo == QKeyCombination(Qt::ControlModifier, Qt::Key_I)) {
      // Ignoring the override while returning true keeps the line edit from claiming the key, so
      // the window's shortcut fires instead.
      event->ignore();
      return true;
    }
  }
  if (event->type() != QEvent::KeyPress || !(view || watched == searchField)) return QObject::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  // Keys from the keypad carry KeypadModifier, so the keypad Enter still counts as a plain key.
  const bool plain = key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier;
  // Escape clears a non-empty search from the field or any view; with the search already empty, it
  // passes on.
  if (key->key() == Qt::Key_Escape && plain && !searchField->text().isEmpty()) {
    searchField->clear();
    return true;
  }
  // Beyond this point only the views count, and only with an archive open.
  if (!view || !session->isOpen()) return QObject::eventFilter(watched, event);
  // Keys typed into a name being edited in place reach the view too; they belong to the editor.
  QWidget* focus = QApplication::focusWidget();
  if (focus && focus != watched && static_cast<QWidget*>(watched)->isAncestorOf(focus))
    return QObject::eventFilter(watched, event);
  // Space needs no modifier at all and a non-empty list; it also works in the folder tree.
  if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier && !shown().isEmpty()) {
    quickPreview();
    return true;
  }
  // Enter and Delete act on the file views only, never on the tree.
  if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && plain && watched != outline) {
    openSelected();
    return true;
  }
  if (key->key() == Qt::Key_Delete && plain && watched != outline) {
    deleteSelected();
    return true;
  }
  // Backspace goes up one folder in every view, the tree included.
  if (key->key() == Qt::Key_Backspace && plain) {
    goUp();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

// Stores geometry, the window state, the splitter sizes, the sidebar's hidden flag and the toolbar
// ids, spacers included; restoreWindowState reads the same keys.
void MainController::saveWindowState() {
  QSettings settings;
  settings.setValue(QStringLiteral("MainWindow/geometry"), win->saveGeometry());
  settings.setValue(QStringLiteral("MainWindow/state"), win->saveState());
  settings.setValue(QStringLiteral("vellox.split/state"), split->saveState());
  settings.setValue(QStringLiteral("vellox.split/sidebarHidden"), sidebarPane->isHidden());
  settings.setValue(QStringLiteral("MainToolbar/items"), toolbarIds);
}

// Restores each part only when something was saved, so a first run keeps the sizes set in
// buildWindow and the default toolbar.
void MainController::restoreWindowState() {
  QSettings settings;
  const QByteArray geometry = settings.value(QStringLiteral("MainWindow/geometry")).toByteArray();
  if (!geometry.isEmpty()) win->restoreGeometry(geometry);
  const QByteArray state = settings.value(QStringLiteral("MainWindow/state")).toByteArray();
  if (!state.isEmpty()) win->restoreState(state);
  const QByteArray splitState = settings.value(QStringLiteral("vellox.split/state")).toByteArray();
  if (!splitState.isEmpty()) split->restoreState(splitState);
  // A missing value reads as false, so by default the sidebar is shown.
  if (settings.value(QStringLiteral("vellox.split/sidebarHidden")).toBool()) sidebarPane->hide();
  const QVariant items = settings.value(QStringLiteral("MainToolbar/items"));
  if (items.isValid()) setToolbarItems(items.toStringList());
}

void MainController::setStatus(const QString& text) { statusLabel->setFullText(text); }

// Keeps a de-duplicated copy for showWarnings; for example ["x", "y", "x"] becomes ["x", "y"], and
// the dialog title then counts 2.
void MainController::offerWarnings(const QStringList& warnings) {
  // One entry can be reported by more than one step of the engine; each is listed once.
  lastWarnings = warnings;
  lastWarnings.removeDuplicates();
  warningsButton->setVisible(!warnings.isEmpty());
}

// Shows the count as the title and one warning per line.
void MainController::showWarnings() {
  if (lastWarnings.isEmpty()) return;
  UI::alert(QStringLiteral("%1 项告警").arg(lastWarnings.size()), lastWarnings.join(u'\n'), win);
}

QString MainController::statusText() const { return statusLabel->fullText(); }

// A 0–0 range, the busy indicator, reports 0; otherwise the value is read as a percentage, so 45
// gives 0.45.
double MainController::progressValue() const {
  return progress->maximum() == 0 ? 0.0 : progress->value() / 100.0;
}
