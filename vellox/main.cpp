// Vellox: one main window over libvellox.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QTimer>
#include <cstdio>

#include "app_delegate.h"
#include "e2e_hooks.h"
#include "file_manager_mode.h"
#include "main_controller.h"
#include "ui_helpers.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("vellox"));
  QApplication::setApplicationName(QStringLiteral("vellox"));
  QApplication::setApplicationDisplayName(QStringLiteral("vellox"));
  QApplication::setDesktopFileName(QStringLiteral("vellox"));
  UI::installChineseTranslations();
  UI::ensureIconTheme();
  UI::ensureChineseFont();
  QApplication::setWindowIcon(UI::appIcon());

  // The file-manager commands run their operation without the main window, then end.
  QString commandError;
  if (const auto command = parseShellCommand(app.arguments().mid(1), &commandError)) {
    runEndToEndShellHooks();
    return runShellCommand(*command);
  }
  if (!commandError.isEmpty()) {
    std::fprintf(stderr, "vellox: %s\n", qPrintable(commandError));
    return 2;
  }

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
