// Vellox: one main window over libvellox.
#include <QApplication>
#include <cstdio>
#include <cstring>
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

// --help and --version answer before QApplication exists, so they work without a display.
// Returns the exit status when one of them was asked for, -1 otherwise. A "--" ends the options:
// whatever follows is a file name, even one that reads like an option.
static int answerInformationalOption(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--") == 0) return -1;
    if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
      std::fputs(
          "用法：vellox [文件…]\n"
          "\n"
          "Vellox 是图形界面的压缩包工具：打开、浏览、搜索、预览、校验、解压和创建\n"
          "ZIP、7z、RAR、tar 与单文件压缩格式。\n"
          "\n"
          "给出压缩包时逐个打开；不给文件时打开空窗口，可把文件拖进窗口。\n"
          "已有 vellox 窗口在运行时，文件交给它打开，本进程随即退出。\n"
          "\n"
          "选项：\n"
          "  -h, --help     显示本帮助并退出\n"
          "  -V, --version  显示版本并退出\n"
          "  --             其后的参数都当作文件名\n"
          "\n"
          "命令行解压与压缩请用 vx（见 vx --help 与 man vx）。\n",
          stdout);
      return 0;
    }
    if (std::strcmp(arg, "-V") == 0 || std::strcmp(arg, "--version") == 0) {
      std::puts("vellox " VELLOX_VERSION);
      return 0;
    }
  }
  return -1;
}

int main(int argc, char** argv) {
  if (int status = answerInformationalOption(argc, argv); status >= 0) return status;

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
  bool optionsEnded = false;
  for (const QString& argument : app.arguments().mid(1)) {
    if (!optionsEnded && argument == QStringLiteral("--")) {
      optionsEnded = true;
      continue;
    }
    paths << (argument.startsWith(u'/') ? argument : QFileInfo(argument).absoluteFilePath());
  }

  if (AppDelegate::handOff(paths)) return 0;

  AppDelegate delegate;
  delegate.listen();
  QObject::connect(&app, &QApplication::aboutToQuit, &delegate, &AppDelegate::willTerminate);
  delegate.didFinishLaunching(paths);

  runEndToEndHooks(delegate);
  return app.exec();
}
