// The one main window and everything in it. The class is split over several files, one per
// concern: window construction (main_window.cpp), browsing (browsing.cpp), loading (loading.cpp),
// the operation runner (runner.cpp), test and refresh (integrity.cpp) and drop-in (drop_in.cpp).
#pragma once

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "archive_model.h"

class QAction;
class QLabel;
class QLineEdit;
class QListView;
class QMainWindow;
class QMenu;
class QProgressBar;
class QSplitter;
class QTableView;
class QTimer;
class QToolBar;
class QToolButton;
class QTreeView;
class QWidget;
class DropView;
class RowsModel;
class SidebarModel;
class SegmentedControl;
class QuickPreview;
class ElidedLabel;

// Everything a listing answer becomes before it can be shown. Built off the main thread for
// large archives and installed whole on it.
struct Listing {
  QString format;
  QList<Entry> entries;
  quint64 totalSize = 0;
  bool encrypted = false;
  std::shared_ptr<DirNode> rootDir;
  QHash<QString, DirNode*> treeMap;
  QHash<QString, QList<Entry>> filesByDir;
  QStringList lowerPaths;  // search matches against these, one per entry

  static std::shared_ptr<Listing> fromAnswer(const QJsonObject& result);
  // Fills treeMap and filesByDir from rootDir and entries.
  void index();
};

// The answer without its entry list, once the list has become a Listing.
QJsonObject withoutEntries(const QJsonObject& answer);

class MainController : public QObject {
  Q_OBJECT
 public:
  MainController();
  ~MainController() override;

  // Toolbar item identifiers.
  static inline const QString vxOpen = QStringLiteral("vx.open"), vxExtract = QStringLiteral("vx.extract"),
                              vxCreate = QStringLiteral("vx.create"), vxTest = QStringLiteral("vx.test"),
                              vxUp = QStringLiteral("vx.up"), vxBack = QStringLiteral("vx.back"),
                              vxForward = QStringLiteral("vx.forward"), vxSidebar = QStringLiteral("vx.sidebar"),
                              vxView = QStringLiteral("vx.view"), vxSearch = QStringLiteral("vx.search");
  static inline const QString kSeparator = QStringLiteral("separator"), kFlexible = QStringLiteral("flexible"),
                              kSpace = QStringLiteral("space");
  static QStringList defaultToolbarItems();
  static QStringList allowedToolbarItems();

  // Window, toolbar, sidebar, path bar.
  void updatePathBar();
  void syncSidebar();
  void updateToolbarState();
  bool validateMenuItem(const QString& action) const;
  // Menu actions that the window enables and disables with its state.
  void trackMenuAction(QAction* action, const QString& name);
  void setToolbarItems(const QStringList& identifiers);
  QStringList toolbarItems() const { return toolbarIds; }
  QAction* toolbarAction(const QString& identifier) const { return toolbarActions.value(identifier); }
  bool sidebarVisible() const;
  void toggleSidebar();

  // Loading, closing, busy state.
  void openArchive();
  void loadArchive(const QString& path);
  void adopt(const QString& path, const QJsonObject& result, std::shared_ptr<Listing> prepared = nullptr);
  void closeArchive();
  void setBusy(bool flag, const QString& text);
  std::optional<QString> askPassword(bool wrong);

  // Browsing.
  void rebuildIndex();
  void rebuildRows();
  void navigate(const QString& path, bool push);
  void goUp();
  void goBack();
  void goForward();
  void selectAllRows();
  void selectionChanged();
  void applyViewMode();
  QList<int> activeRows() const;
  QList<Entry> selectedEntries() const;
  std::optional<QList<qint64>> selectedIndices(bool expandDirectories) const;
  void chipClicked(const QString& path);
  void searchChanged();
  void focusSearch();
  void viewModeChanged();
  void setViewMode(bool grid);  // for the two menu items: picks the segment, then viewModeChanged

  // Operations.
  void runOperation(const QString& title, std::function<QJsonObject()> work,
                    std::function<void(const QJsonObject&)> done);
  void cancelOperation();
  void stopPolling();
  void pollTick(const QString& title);
  void testAction();
  void refreshAction();

  // Commands whose flows are still to come; they are reachable so menus and shortcuts exist.
  void extractAction();
  void copySelectedTo();
  void createAction();
  void quickPreview();
  void openWithDefaultApp();
  void openSelected();
  void showInfo();

  static constexpr int kMaxOpen = 8;  // entries opened in their applications per command
  static QString infoText(const Entry& entry);
  QuickPreview* previewer = nullptr;

  // Drop-in.
  bool acceptDrop(const QList<QUrl>& urls) const;
  static std::optional<QUrl> dropCandidate(const QList<QUrl>& urls);

  // Views and controls.
  QMainWindow* win = nullptr;
  QSplitter* split = nullptr;
  QWidget* sidebarPane = nullptr;
  QTreeView* outline = nullptr;
  QTableView* table = nullptr;
  QListView* grid = nullptr;
  QWidget* pathBar = nullptr;
  QWidget* emptyBox = nullptr;
  ElidedLabel* statusLabel = nullptr;
  QLabel* countLabel = nullptr;
  QProgressBar* progress = nullptr;
  QToolButton* cancelButton = nullptr;
  SegmentedControl* viewToggle = nullptr;
  QLineEdit* searchField = nullptr;
  DropView* filesBox = nullptr;
  QToolBar* toolbar = nullptr;
  QMenu* tableMenu = nullptr;
  QMenu* gridMenu = nullptr;
  RowsModel* rows = nullptr;
  SidebarModel* sidebar = nullptr;

  // The open archive and what browsing derives from it.
  Archive archive;
  std::shared_ptr<DirNode> rootDir;
  QHash<QString, DirNode*> treeMap;
  QHash<QString, QList<Entry>> filesByDir;
  QStringList lowerPaths;
  QList<Entry> shown;
  QStringList navStack;
  QStringList navForward;
  bool busy = false;
  QPointer<QTimer> pollTimer;

  // Replace the modal questions (tests). Called on the main thread.
  std::function<std::optional<QString>(bool wrong)> passwordPrompt;
  std::function<std::optional<QString>(const QString& message, const QString& names)> clashPrompt;
  std::function<std::optional<QString>(const QString& title)> directoryPrompt;

  // Extraction steps.
  void performExtract(const std::optional<QList<qint64>>& entries, const QString& dest, const QString& policy,
                      const QString& charset, const std::optional<QString>& password, bool ask, bool openAfter,
                      const QString& success);
  void conflictCheck(const std::optional<QList<qint64>>& entries, const QString& dest,
                     std::function<void(std::optional<QString>)> completion);
  void chooseDirectory(const QString& title, std::function<void(const QString&)> completion);
  // The clash question's two texts: the count line, and at most 8 names then "…".
  static std::pair<QString, QString> clashTexts(const QStringList& clashes);

  void setStatus(const QString& text);
  QString statusText() const;
  // Progress bar value as a percentage (the bar keeps hundredths).
  double progressValue() const;

  // The space-bar preview key of the views.
  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  void recentsChanged();
  void idle();  // a load, operation or refresh has finished and the window is no longer busy


 private:
  void buildWindow();
  void buildFilesArea();
  QMenu* buildRowMenu();
  void buildToolbarActions();
  QWidget* chip(const QString& title, const QString& path, const QString& symbol);
  void endBusy();
  void releaseInBackground();
  void sidebarSelectionChanged();
  void showRowMenu(QWidget* view, QMenu* menu, const QPoint& pos);
  void saveWindowState();
  void restoreWindowState();
  void installListing(const QString& path, std::shared_ptr<Listing> listing);

  QHash<QString, QAction*> toolbarActions;
  QStringList toolbarIds;
  QList<QAction*> toolbarFillers;
  QHash<QAction*, QString> menuActions;
  bool restoringSidebar = false;
  friend class WindowCloseWatcher;
};
