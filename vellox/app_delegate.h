// The application shell: the menu bar, the recent-archives menu, about and help, and the routing
// of paths handed over by the command line or by a second launch.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <optional>

class MainController;
class QLocalServer;
class QMenu;
class QMenuBar;
class QTimer;

class AppDelegate : public QObject {
  Q_OBJECT
 public:
  AppDelegate();
  ~AppDelegate() override;
  static QPointer<AppDelegate> shared;

  // Finishes launching: the window, the menu, the first valid path among the arguments.
  void didFinishLaunching(const QStringList& arguments);
  MainController* ensureController();
  void requestOpen(const QString& path, bool dedupe);
  void refreshRecentMenu();
  void showAbout();
  void showHelp();
  void clearRecents();
  void openRecent(const QString& path);
  void willTerminate();

  // Second launches hand their paths to the running one over this socket name.
  static QString serverName();
  // Sends the paths to a running instance; true when one took them.
  static bool handOff(const QStringList& paths);
  bool listen();

  MainController* controller = nullptr;
  QStringList pending;
  QMenu* recentMenu = nullptr;
  std::optional<std::pair<QString, QDateTime>> lastRequest;
  bool menuBuilt = false;
  // Archives handed over while the window was engaged, opened once it is free.
  QStringList waiting;
  void openWaiting();

 private:
  void buildMenu();
  QLocalServer* server = nullptr;
  QTimer* waitTimer = nullptr;
};
