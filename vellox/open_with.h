// 打开方式…: the desktop's applications that declare a file's MIME type (the freedesktop
// mimeinfo.cache of each data folder), and the command that opens a file in one of them.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace OpenWith {

struct Application {
  QString id;    // the desktop file's name, "org.gnome.TextEditor.desktop"
  QString name;  // in Chinese where the desktop file has it
  QString exec;
};

// Applications for mimeType, first data folder first, each once; dataDirs defaults to
// XDG_DATA_HOME then XDG_DATA_DIRS.
QList<Application> applicationsFor(const QString& mimeType, QStringList dataDirs = {});

// The program and its arguments for opening file: %f %F %u %U become the file (or its URL), the
// other field codes go.
QStringList command(const Application& app, const QString& file);

}  // namespace OpenWith
