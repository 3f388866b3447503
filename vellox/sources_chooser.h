// The file chooser for what goes into an archive: files and folders together, several at once, or
// a path typed in its name field. Used by the creation sheet and by adding to an open archive.
#pragma once

#include <QStringList>
#include <functional>

class QFileDialog;
class QWidget;

namespace SourcesChooser {

// Opens the chooser window-modal over window; chosen gets the absolute paths when it is accepted.
QFileDialog* open(QWidget* window, const QString& title, const QString& startDir, const QString& acceptLabel,
                  std::function<void(const QStringList&)> chosen);

}  // namespace SourcesChooser
