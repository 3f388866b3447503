// Vellox: one main window over libvellox.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QTimer>

#include "app_delegate.h"
#include "e2e_hooks.h"
#include "main_controller.h"
#include "ui_helpers.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("vellox"));
  QApplication::setApplicationName(QStringLiteral("vellox"));
  QApplication::setApplicationDisplayName(QStringLiteral("vellox"));
  QApplication::setDesktopFileName(QStringLiteral("vellox"));
  UI::ensureIconTheme();
  UI::ensureChineseFont();
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("vellox"), QIcon(QStringLiteral(":/vellox.svg"))));

  // Paths as a file manager passes them are absolute; a shell user's relative ones are made so.
  QStringList paths;
  for (const QString& argument : app.arguments().mid(1))
    paths << (argument.startsWith(u'/') ? argument : QFileInfo(argument).absoluteFilePath());

  if (AppDelegate::handOff(paths)) return 0;

  AppDelegate delegate;
  delegate.listen();
  QObject::connect(&app, &QApplication::aboutToQuit, &delegate, &AppDelegate::willTerminate);
  delegate.didFinishLaunching(paths);

  runEndToEndHooks(delegate);
  return app.exec();
}
