// The one main window and everything in it: the façade that menus, the application shell and tests
// use. The archive's state lives in the widget-free ArchiveSession that the window observes. The
// class is split over several files, one per concern: window construction (main_window.cpp),
// browsing (browsing.cpp), loading (loading.cpp), the window's side of the operation runner
// (runner.cpp; the runner itself is operation.cpp), test and refresh (integrity.cpp), drop-in
// (drop_in.cpp) and archives inside the archive (nested_open.cpp).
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

#include "archive_session.h"
#include "operation.h"
#include "vx_bridge.h"

class QAction;
class QLabel;
class QLineEdit;
class QListView;
class QMainWindow;
class QMimeData;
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
struct Extracted;

class MainController : public QObject, public Queries {
  Q_OBJECT
 public:
  MainController();
  ~MainController() override;

  // Toolbar item identifiers.
  static inline const QString vxOpen = QStringLiteral("vx.open"), vxExtract = QStringLiteral("vx.extract"),
                              vxCreate = QStringLiteral("vx.create"), vxAdd = QStringLiteral("vx.add"), vxTest = QStringLiteral("vx.test"),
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
  void adopt(const QString& path, const QJsonObject& result, std::shared_ptr<Listing> prepared = nullptr,
             const std::optional<QString>& password = std::nullopt);
  void closeArchive();
  void setBusy(bool flag, const QString& text);
  bool isBusy() const { return session->busy(); }
  // The password for archivePath, asked in the window (or passwordPrompt); nothing when cancelled.
  std::optional<QString> askPassword(const QString& archivePath, bool wrong) override;
  // Names that already exist, asked in the window (or clashPrompt).
  void askOverwrite(const QString& message, const QString& names, const QString& overwriteWord,
                    std::function<void(std::optional<QString>)> answer) override;
  // True while a sheet, a question or an operation holds the window: an archive handed over now
  // must wait instead of replacing the one they act on.
  bool isEngaged() const;
  // The window is closing: true when it may (nothing runs, or the user chose to cancel and the
  // operation has ended).
  bool confirmClose();

  // Browsing.
  void rebuildRows();
  const QList<Entry>& shown() const;
  void navigate(const QString& path, bool push);
  void goUp();
  void goBack();
  void goForward();
  void selectAllRows();
  // Ctrl+A: the search field's text while it has the focus, the rows otherwise.
  void selectAll();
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
  // An operation without a password to ask for; done gets the answer (a refusal while busy).
  void runOperation(const QString& title, std::function<QJsonObject()> work,
                    std::function<void(const QJsonObject&)> done);
  void runOperation(Operation operation);
  void cancelOperation();
  // An extraction, creation, change or test runs (not a listing or a single-entry extraction).
  bool operationRunning() const;
  void testAction();
  void refreshAction();
  // Lists the open archive again, keeping the folder in view; then() follows a successful listing.
  void relist(std::function<void()> then);
  // The open or chosen archive is gone from disk: say so, and offer to drop it from the recents.
  void archiveMissing(const QString& path);

  // Commands whose flows are still to come; they are reachable so menus and shortcuts exist.
  void extractAction();
  void copySelectedTo();
  void createAction();
  // The creation sheet with its sources already chosen (a folder dropped on the window).
  void createFrom(const QStringList& sources);
  void quickPreview();
  void openWithDefaultApp();
  // The first selected file in an application the user picks among those declaring its type.
  void openWith();
  void openSelected();
  // An archive inside the open one: extracted to a private folder and opened from there, read-only.
  void openNested(const Entry& entry);
  void showInfo();

  // Extracts files for preview or opening through the operation runner (asking for the archive's
  // password when the engine wants one); done gets what was written.
  void viewEntries(const QString& title, const QString& prefix, const QList<Entry>& files, const Archive& target,
                   std::function<void(const Extracted&)> done);
  static constexpr int kMaxOpen = 8;  // entries opened in their applications per command
  static QString infoText(const Entry& entry);
  QuickPreview* previewer = nullptr;

  // Drop-in: onto an archive that can change, the files are offered for adding (or, for an archive
  // among them, opening); otherwise the candidate opens.
  bool acceptDrop(const QList<QUrl>& urls) const;
  static std::optional<QUrl> dropCandidate(const QList<QUrl>& urls);
  void dropped(const QList<QUrl>& urls);

  // Editing the open archive.
  struct Edit {
    enum class Kind { add, remove, rename } kind;
    QStringList add;  // files and folders from disk
    QString folder;   // where in the archive they go ("" for the top)
    QList<qint64> remove;
    QList<Vx::Rename> rename;
    QString renamedTo;  // the renamed entry's new path, selected afterwards
    QString overwrite;  // for added files on stored ones: empty until the user has answered
  };
  // Why the archive cannot change (the engine's own refusal texts), or nothing when it can.
  static std::optional<QString> readOnlyReason(const Archive& archive);
  bool canEdit() const;
  // canEdit, saying in the status row why not when the archive is read-only.
  bool readyToEdit();
  void addFilesAction();
  void deleteSelected();
  // Starts editing the first selected name in place; the edit ends in renameEntry.
  void renameSelected();
  void renameEntry(const Entry& entry, const QString& typed);
  void performEdit(const Archive& target, const Edit& edit, const std::optional<QString>& password);
  // Added files would land on stored ones (the engine's "exists" message names them): 替换, 保留两者
  // or 跳过, or nothing when the user cancels.
  void askAddClash(const QString& engineMessage, std::function<void(std::optional<QString>)> completion);
  // Selects the rows of the file area with these paths.
  void selectPaths(const QStringList& paths);
  // The questions' two texts: the question, and the names (at most 8, then "…").
  static std::pair<QString, QString> deleteTexts(const QList<Entry>& entries);
  static std::pair<QString, QString> addTexts(const QString& archivePath, const QStringList& sources,
                                              const QString& folder);

  // The window itself: the parent of its sheets and dialogs. Its parts are private; tests find
  // them by their object names, as they find any other widget.
  QMainWindow* win = nullptr;

  // The open archive, its folders, history, password and busy state.
  ArchiveSession* session = nullptr;
  OperationRunner* operations = nullptr;

  // Replace the modal questions (tests). Called on the main thread.
  std::function<std::optional<QString>(bool wrong)> passwordPrompt;
  std::function<std::optional<QString>(const QString& message, const QString& names)> clashPrompt;
  std::function<std::optional<QString>(const QString& title)> directoryPrompt;
  // Whether to remove a vanished archive from the recents.
  std::function<bool(const QString& path)> missingPrompt;
  // 0 continue, 1 cancel the operation and quit.
  std::function<int()> quitPrompt;
  // The files chosen for adding; nothing when the chooser is cancelled.
  std::function<std::optional<QStringList>()> filesPrompt;
  // The application chosen for 打开方式… among the names offered; nothing when cancelled.
  std::function<std::optional<int>(const QStringList& names)> applicationPrompt;
  // The delete question (message, names): true deletes.
  std::function<bool(const QString& message, const QString& names)> deletePrompt;
  enum class DropChoice { cancel, add, open };
  // The question for files dropped on an archive that can change; open is offered when one is an archive.
  std::function<DropChoice(const QString& message, const QString& detail, bool offerOpen)> addPrompt;

  // Extraction steps.
  struct ExtractRequest {
    std::optional<QList<qint64>> entries;  // nothing: the whole archive
    QString dest;
    QString policy;  // for existing files, when not asked
    QString charset;
    std::optional<QString> password;
    bool askClashes = false;  // ask about names that exist in dest (policy is then the fallback)
    bool openAfter = false;
    QString success;  // the status line's first words
  };
  // Extracts from the archive the operation was started for: every step after a question or a
  // password prompt still acts on target, whatever the window shows meanwhile.
  void performExtract(const Archive& target, const ExtractRequest& request);
  // The same for the open archive.
  void performExtract(const ExtractRequest& request);
  void conflictCheck(const Archive& target, const std::optional<QList<qint64>>& entries, const QString& dest,
                     std::function<void(std::optional<QString>)> completion);
  void chooseDirectory(const QString& title, std::function<void(const QString&)> completion);
  // The clash question's two texts: the count line, and at most 8 names then "…".
  static std::pair<QString, QString> clashTexts(const QStringList& clashes);
  // Top-level names of the chosen entries (all when none are chosen) that already exist in dest;
  // entries that extraction skips as unsafe never count.
  static QStringList clashesAt(const Archive& target, const std::optional<QList<qint64>>& entries,
                               const QString& dest);
  // The clash question over window (application-modal without one); the answer is a policy or nothing.
  static void askClash(QWidget* window, const QStringList& clashes,
                       std::function<void(std::optional<QString>)> completion);
  // The same question with its texts given, and the word of the button that writes over.
  static void askClash(QWidget* window, const QString& message, const QString& names, const QString& overwriteWord,
                       std::function<void(std::optional<QString>)> completion);

  void setStatus(const QString& text);
  // After an operation with warnings, the status row offers "查看告警" listing them.
  void offerWarnings(const QStringList& warnings);
  void showWarnings();
  QStringList lastWarnings;
  QString statusText() const;
  // Progress bar value as a percentage (the bar keeps hundredths).
  double progressValue() const;

  // The space-bar preview key of the views.
  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  void recentsChanged();
  void idle();  // a load, operation or refresh has finished and the window is no longer busy
  void operationEnded();  // the operation of runOperation has ended, whatever came of it


 private:
  // The window's parts.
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
  QToolButton* warningsButton = nullptr;

  void buildWindow();
  void connectOperations();
  void buildFilesArea();
  void buildTable();
  void buildGrid();
  QWidget* buildEmptyBox();
  QWidget* buildStatusRow();
  // What a drag of these rows hands the drop target: entries extracted when it asks for them.
  QMimeData* dragData(const QList<int>& dragged);
  QMenu* buildRowMenu();
  void buildToolbarActions();
  void buildKeys();
  QWidget* chip(const QString& title, const QString& path, const QString& symbol);
  void endBusy();
  void showFolder();
  void showOpened(bool anotherArchive);
  void clearSearch();
  void showClosed();
  void sidebarSelectionChanged();
  void showRowMenu(QWidget* view, QMenu* menu, const QPoint& pos);
  void saveWindowState();
  void restoreWindowState();

  QHash<QString, QAction*> toolbarActions;
  QStringList toolbarIds;
  QString operationTitle;
  // Private copies of archives opened from inside another: the one shown, and one being opened.
  struct NestedCopy {
    QString folder;
    QString copy;
    QString openedFrom;
  };
  std::optional<NestedCopy> nested, openingNested;
  void dropNestedCopy(std::optional<NestedCopy>& slot);
  QList<QAction*> toolbarFillers;
  QHash<QAction*, QString> menuActions;
  bool restoringSidebar = false;
  friend class WindowCloseWatcher;
};
