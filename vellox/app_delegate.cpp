/*
 * Routes archive paths from launch arguments, the recent menu and later launches into one lazily
 * made MainController, and builds the window's menu bar once. Each path goes through requestOpen.
 * Before the controller exists, requestOpen queues the path in `pending` and ensureController
 * loads it. While the controller is engaged, the path waits in `waiting` and a 250 ms timer
 * retries openWaiting. Otherwise the path is loaded at once. Later launches send newline-separated
 * paths over a per-user local socket; handOff writes them and the server set up by listen reads
 * them back into requestOpen.
 */
#include "app_delegate.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "form_sheet.h"
#include "main_controller.h"
#include "preferences.h"
#include "properties_window.h"
#include "temp_folders.h"
#include "ui_helpers.h"

// QPointer clears itself when the delegate is destroyed, so readers of `shared` see null rather
// than a dangling object.
QPointer<AppDelegate> AppDelegate::shared;

namespace {
// Only absolute paths to existing files pass, so a relative argument such as "docs/a.zip" or a
// stray socket line is ignored everywhere it is checked.
bool usablePath(const QString& path) { return path.startsWith(u'/') && QFileInfo::exists(path); }
}  // namespace

AppDelegate::AppDelegate() { shared = this; }

AppDelegate::~AppDelegate() { delete controller; }

// Only the first usable argument is opened, with dedupe on; the rest are dropped. The window is
// raised again afterwards because opening may have moved focus.
void AppDelegate::didFinishLaunching(const QStringList& arguments) {
  ensureController();
  for (const QString& argument : arguments) {
    if (usablePath(argument)) {
      requestOpen(argument, true);
      break;
    }
  }
  controller->win->raise();
  controller->win->activateWindow();
}

// Idempotent: a second call returns the same controller. The menu is built only after the
// controller exists, because buildMenu wires every action to it.
MainController* AppDelegate::ensureController() {
  if (controller) return controller;
  controller = new MainController;
  connect(controller, &MainController::recentsChanged, this, &AppDelegate::refreshRecentMenu);
  if (!menuBuilt) {
    menuBuilt = true;
    buildMenu();
    refreshRecentMenu();
  }
  controller->win->show();
  controller->win->raise();
  controller->win->activateWindow();
  // `pending` is emptied before any load starts, so each queued path is loaded once. A path equal
  // to the archive already shown is skipped. Each load is stamped in lastRequest so a deduped
  // repeat arriving right after is dropped.
  const QStringList paths = std::exchange(pending, {});
  for (const QString& path : paths) {
    if (!usablePath(path) || path == controller->session->archive.path) continue;
    lastRequest = std::make_pair(path, QDateTime::currentDateTimeUtc());
    controller->loadArchive(path);
  }
  return controller;
}

// With dedupe, a second request for the same path 1500 ms after the first is dropped, and one 2000
// ms after is accepted, since the check is msecsTo < 2000. The archive already open is never
// reloaded here.
void AppDelegate::requestOpen(const QString& path, bool dedupe) {
  if (!usablePath(path)) return;
  if (!controller) {
    if (!pending.contains(path)) pending << path;
    ensureController();
    return;
  }
  const QDateTime now = QDateTime::currentDateTimeUtc();
  if (dedupe && lastRequest && lastRequest->first == path && lastRequest->second.msecsTo(now) < 2000) return;
  if (path == controller->session->archive.path) return;
  // A sheet, a question or an operation acts on the open archive: the new one waits its turn.
  if (controller->isEngaged()) {
    if (!waiting.contains(path)) waiting << path;
    // The timer is made once and only restarted; openWaiting stops it once the controller is free.
    if (!waitTimer) {
      waitTimer = new QTimer(this);
      waitTimer->setInterval(250);
      connect(waitTimer, &QTimer::timeout, this, &AppDelegate::openWaiting);
    }
    waitTimer->start();
    return;
  }
  lastRequest = std::make_pair(path, now);
  controller->loadArchive(path);
}

// `add` sets a shortcut only for a non-empty key. It registers the action under `validated` with
// trackMenuAction only when that name is given, so actions such as Quit and Preferences are never
// tracked.
void AppDelegate::buildMenu() {
  MainController* c = controller;
  QMenuBar* bar = c->win->menuBar();
  auto add = [&](QMenu* menu, const QString& title, const QKeySequence& key, auto slot, QObject* target,
                 const QString& validated = {}) {
    QAction* a = menu->addAction(title);
    if (!key.isEmpty()) a->setShortcut(key);
    connect(a, &QAction::triggered, target, slot);
    if (!validated.isEmpty()) c->trackMenuAction(a, validated);
    return a;
  };

  // Linux conventions: 文件 / 编辑 / 查看 / 帮助, a mnemonic on every item, 退出 at the end of 文件.
  QMenu* file = bar->addMenu(QStringLiteral("文件(&F)"));
  add(file, QStringLiteral("打开压缩包(&O)…"), QKeySequence(QStringLiteral("Ctrl+O")), [c] { c->openArchive(); }, c,
      QStringLiteral("openArchive"));
  recentMenu = file->addMenu(QStringLiteral("最近打开(&R)"));
  add(file, QStringLiteral("清除最近记录(&L)"), {}, [this] { clearRecents(); }, this);
  file->addSeparator();
  add(file, QStringLiteral("新建压缩包(&N)…"), QKeySequence(QStringLiteral("Ctrl+Shift+N")), [c] { c->createAction(); }, c,
      QStringLiteral("createAction"));
  add(file, QStringLiteral("解压到(&E)…"), QKeySequence(QStringLiteral("Ctrl+E")), [c] { c->extractAction(); }, c,
      QStringLiteral("extractAction"));
  add(file, QStringLiteral("添加文件(&A)…"), QKeySequence(QStringLiteral("Ctrl+Shift+A")),
      [c] { c->addFilesAction(); }, c, QStringLiteral("addFilesAction"));
  // Tooltips are switched on for the menu so hovering its items can show them.
  file->setToolTipsVisible(true);
  add(file, QStringLiteral("校验压缩包(&T)"), QKeySequence(QStringLiteral("Ctrl+T")), [c] { c->testAction(); }, c,
      QStringLiteral("testAction"));
  add(file, QStringLiteral("属性(&I)…"), QKeySequence(QStringLiteral("Alt+Return")),
      [c] {
        if (c->session->isOpen()) Properties::show(c->session->archive, c->win);
      },
      c, QStringLiteral("showProperties"));
  file->addSeparator();
  add(file, QStringLiteral("重新载入(&D)"), QKeySequence(QStringLiteral("Ctrl+R")), [c] { c->refreshAction(); }, c,
      QStringLiteral("refreshAction"));
  add(file, QStringLiteral("关闭压缩包(&C)"), QKeySequence(QStringLiteral("Ctrl+W")), [c] { c->closeArchive(); }, c,
      QStringLiteral("closeArchive"));
  file->addSeparator();
  // Closing the window first lets it ask about a running operation; refusing keeps everything open.
  add(file, QStringLiteral("退出(&Q)"), QKeySequence(QStringLiteral("Ctrl+Q")),
      [c] {
        // QMainWindow::close returns false when the close event is ignored, and then the
        // application keeps running.
        if (c->win->close()) QApplication::quit();
      },
      this);

  QMenu* edit = bar->addMenu(QStringLiteral("编辑(&E)"));
  add(edit, QStringLiteral("全选(&A)"), QKeySequence(QStringLiteral("Ctrl+A")),
      [c] { c->selectAll(); },
      c, QStringLiteral("selectAllRows"));
  edit->addSeparator();
  // The views own F2 and Delete (the search field needs Delete); the menu shows them as hints.
  QAction* rename = add(edit, QStringLiteral("重命名(&M)"), QKeySequence(Qt::Key_F2), [c] { c->renameSelected(); }, c,
                        QStringLiteral("renameSelected"));
  rename->setShortcutContext(Qt::WidgetShortcut);
  QAction* remove = add(edit, QStringLiteral("删除(&D)"), QKeySequence(Qt::Key_Delete), [c] { c->deleteSelected(); },
                        c, QStringLiteral("deleteSelected"));
  remove->setShortcutContext(Qt::WidgetShortcut);
  edit->setToolTipsVisible(true);
  edit->addSeparator();
  add(edit, QStringLiteral("在压缩包内搜索(&F)"), QKeySequence(QStringLiteral("Ctrl+F")), [c] { c->focusSearch(); }, c,
      QStringLiteral("focusSearch"));

  edit->addSeparator();
  add(edit, QStringLiteral("首选项(&P)…"), QKeySequence(QStringLiteral("Ctrl+,")),
      [c] {
        // The connection is made per dialog, so each opening reacts only to its own acceptance.
        QDialog* dialog = PreferencesDialog::show(c->win);
        // A new name encoding applies to the next archive opened, not to the one in view.
        QObject::connect(dialog, &QDialog::accepted, c, [c] {
          if (!c->session->isOpen()) c->session->archive.charset = Preferences::load().charset;
        });
      },
      c);

  QMenu* view = bar->addMenu(QStringLiteral("查看(&V)"));
  add(view, QStringLiteral("进入子目录(&O)"), QKeySequence(QStringLiteral("Ctrl+Shift+O")), [c] { c->openSelected(); }, c,
      QStringLiteral("openSelected"));
  add(view, QStringLiteral("上一级(&U)"), QKeySequence(QStringLiteral("Ctrl+Up")), [c] { c->goUp(); }, c,
      QStringLiteral("goUp"));
  add(view, QStringLiteral("后退(&B)"), QKeySequence(QStringLiteral("Alt+Left")), [c] { c->goBack(); }, c,
      QStringLiteral("goBack"));
  add(view, QStringLiteral("前进(&W)"), QKeySequence(QStringLiteral("Alt+Right")), [c] { c->goForward(); }, c,
      QStringLiteral("goForward"));
  view->addSeparator();
  // Both view-mode items share the "viewModeChanged" name, so they are tracked together.
  add(view, QStringLiteral("列表视图(&L)"), QKeySequence(QStringLiteral("Ctrl+1")), [c] { c->setViewMode(false); }, c,
      QStringLiteral("viewModeChanged"));
  add(view, QStringLiteral("图标视图(&I)"), QKeySequence(QStringLiteral("Ctrl+2")), [c] { c->setViewMode(true); }, c,
      QStringLiteral("viewModeChanged"));
  view->addSeparator();
  add(view, QStringLiteral("隐藏/显示侧栏(&S)"), QKeySequence(QStringLiteral("Ctrl+Alt+S")), [c] { c->toggleSidebar(); }, c);
  // The code page of the open archive's names: "auto" says what it settled on; picking another
  // reads the archive again in that one.
  QMenu* names = view->addMenu(QStringLiteral("文件名编码(&N)"));
  // The submenu is rebuilt on every opening, so the check mark, the "auto" label and the enabled
  // state follow the current archive and busy state.
  connect(names, &QMenu::aboutToShow, c, [c, names] {
    names->clear();
    const Archive& archive = c->session->archive;
    for (const Controls::Charset& choice : Controls::charsets()) {
      const QString value = QLatin1String(choice.value);
      QAction* a = names->addAction(value == u"auto" ? Controls::autoCharsetLabel(archive.namesRead)
                                                     : QString::fromUtf8(choice.label));
      a->setCheckable(true);
      a->setChecked(archive.charset == value);
      a->setEnabled(archive.isOpen() && !c->isBusy());
      connect(a, &QAction::triggered, c, [c, value] {
        // Re-checked at click time, because the controller may have become busy, or the charset
        // may have changed, since the menu opened.
        if (c->session->archive.charset == value || c->isBusy()) return;
        c->session->archive.charset = value;
        c->loadArchive(c->session->archive.path);
      });
    }
  });
  view->addSeparator();
  QAction* preview = add(view, QStringLiteral("快速预览(&P)"), QKeySequence(Qt::Key_Space), [c] { c->quickPreview(); }, c,
                         QStringLiteral("quickPreview"));
  // Space belongs to text fields and type-select; the views' key handler previews instead.
  preview->setShortcutContext(Qt::WidgetShortcut);
  add(view, QStringLiteral("用默认应用打开(&D)"), QKeySequence(QStringLiteral("Ctrl+D")), [c] { c->openWithDefaultApp(); },
      c, QStringLiteral("openWithDefaultApp"));
  add(view, QStringLiteral("打开方式(&H)…"), {}, [c] { c->openWith(); }, c, QStringLiteral("openWith"));

  QMenu* help = bar->addMenu(QStringLiteral("帮助(&H)"));
  add(help, QStringLiteral("vellox 使用说明(&H)"), QKeySequence(QKeySequence::HelpContents), [this] { showHelp(); }, this);
  add(help, QStringLiteral("关于 vellox(&A)"), {}, [this] { showAbout(); }, this);
}

// Before buildMenu runs there is no submenu, and this does nothing. Items show the last path
// component, so "/home/u/a.zip" reads "a.zip", with the full path as tooltip and data. An empty
// list gets one disabled placeholder.
void AppDelegate::refreshRecentMenu() {
  if (!recentMenu) return;
  recentMenu->clear();
  const QStringList paths = Recents::all();
  for (const QString& path : paths) {
    QAction* a = recentMenu->addAction(path.section(u'/', -1));
    a->setData(path);
    a->setToolTip(path);
    connect(a, &QAction::triggered, this, [this, path] { openRecent(path); });
  }
  recentMenu->setToolTipsVisible(true);
  if (paths.isEmpty()) recentMenu->addAction(QStringLiteral("暂无记录"))->setEnabled(false);
}

void AppDelegate::clearRecents() {
  Recents::clear();
  refreshRecentMenu();
}

// A vanished file is reported through the controller, which is created if needed. An existing one
// is opened without dedupe, so choosing it twice is honoured.
void AppDelegate::openRecent(const QString& path) {
  if (!QFileInfo::exists(path)) {
    ensureController()->archiveMissing(path);
    return;
  }
  requestOpen(path, false);
}

// While the controller stays engaged, each timer tick returns early and the timer keeps running.
// When it frees up, only the last queued path is opened and the earlier ones are discarded.
void AppDelegate::openWaiting() {
  if (!controller || controller->isEngaged()) return;
  waitTimer->stop();
  // The last one handed over wins, as a double-click in a file manager replaces the open archive.
  const QStringList paths = std::exchange(waiting, {});
  if (!paths.isEmpty()) requestOpen(paths.last(), false);
}

void AppDelegate::showAbout() {
  // Without a controller the box has no parent window.
  QWidget* parent = controller ? controller->win : nullptr;
  QMessageBox box(parent);
  box.setWindowTitle(QStringLiteral("关于 vellox"));
  box.setIconPixmap(UI::appIcon().pixmap(64, 64));
  box.setText(QStringLiteral("<b>vellox</b>"));
  const QString credits = QStringLiteral("原生 Linux 归档工具\nZIP · 7Z · RAR · TAR · GZ · BZ2 · XZ · ZST\n把文件拖到文件管理器即可解压单个条目");
  // Credits are HTML-escaped before each newline becomes <br>, so the escaping cannot turn the
  // inserted tags into text.
  box.setInformativeText(QStringLiteral("<span style=\"color:gray; font-size:small\">%1</span>")
                             .arg(credits.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>"))));
  box.addButton(QStringLiteral("好"), QMessageBox::AcceptRole);
  box.exec();
}

void AppDelegate::showHelp() {
  QMessageBox box(controller ? controller->win : nullptr);
  box.setWindowModality(Qt::ApplicationModal);
  box.setIcon(QMessageBox::Information);
  box.setText(QStringLiteral("vellox 使用提示"));
  box.setInformativeText(QStringLiteral(
      "· 双击压缩包，或把它拖进窗口即可打开\n· 选中文件后拖到文件管理器／桌面 = 只解压选中的这些文件\n· "
      "「解压到…」可选目标文件夹、重名策略、文件名编码\n· 空格键快速预览选中的文件\n· 「新建压缩包…」支持 ZIP / 7Z / "
      "TAR.GZ、密码与分卷\n· 把文件拖进打开的压缩包或用「添加文件…」添加；F2 重命名，Delete 删除"));
  box.addButton(QStringLiteral("知道了"), QMessageBox::AcceptRole);
  box.exec();
}

// Polling is stopped before the temporary folders are removed.
void AppDelegate::willTerminate() {
  if (controller) controller->operations->stopPolling();
  TempFolders::removeAll();
}

// For USER=u the name is "vellox-u", and with VELLOX_INSTANCE=t1 it is "vellox-u-t1". An unset
// USER falls back to "user".
QString AppDelegate::serverName() {
  // One running window per user; VELLOX_INSTANCE keeps test runs apart from a real session.
  const QString user = qEnvironmentVariable("USER", QStringLiteral("user"));
  const QString instance = qEnvironmentVariable("VELLOX_INSTANCE");
  return instance.isEmpty() ? QStringLiteral("vellox-%1").arg(user) : QStringLiteral("vellox-%1-%2").arg(user, instance);
}

// Fails only when no server answers within 500 ms. For paths a and b the payload is "a\nb\n\n".
// The write wait's result is not checked, so true means a connection was made, not that the paths
// arrived.
bool AppDelegate::handOff(const QStringList& paths) {
  QLocalSocket socket;
  socket.connectToServer(serverName());
  if (!socket.waitForConnected(500)) return false;
  QByteArray payload;
  for (const QString& path : paths) payload += path.toUtf8() + '\n';
  payload += '\n';  // an empty line ends the request, so a launch without paths still raises the window
  socket.write(payload);
  socket.waitForBytesWritten(1000);
  socket.disconnectFromServer();
  return true;
}

// UserAccessOption limits the socket to the current user. A second listen failure after removing
// the stale name returns false.
bool AppDelegate::listen() {
  server = new QLocalServer(this);
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(serverName())) {
    // A server left behind by a crashed run holds the name; nobody answered handOff, so take it.
    QLocalServer::removeServer(serverName());
    if (!server->listen(serverName())) return false;
  }
  // Each socket deletes itself on disconnect. Only complete lines are read; a partial line stays
  // buffered until the next readyRead. chopped(1) strips the trailing '\n'.
  connect(server, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        while (socket->canReadLine()) {
          const QString line = QString::fromUtf8(socket->readLine()).chopped(1);
          // The empty terminator line raises and restores the window. Before any controller exists
          // it does nothing.
          if (line.isEmpty()) {
            if (controller) {
              controller->win->showNormal();
              controller->win->raise();
              controller->win->activateWindow();
            }
            continue;
          }
          // Handed-over paths skip dedupe, so a launch repeating the open archive's path is
          // dropped only by requestOpen's same-path check.
          requestOpen(line, false);
        }
      });
    }
  });
  return true;
}
