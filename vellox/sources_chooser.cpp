#include "sources_chooser.h"

#include "ui_helpers.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>

namespace SourcesChooser {

QFileDialog* open(QWidget* window, const QString& title, const QString& startDir, const QString& acceptLabel,
                  std::function<void(const QStringList&)> chosen) {
  // Qt has no panel mode that takes files and folders together; its own dialog in folder mode,
  // with several rows selectable in its views, does.
  auto* panel = UI::fileDialog(window, title, startDir);
  panel->setOption(QFileDialog::DontUseNativeDialog);
  panel->setFileMode(QFileDialog::Directory);
  panel->setOption(QFileDialog::ShowDirsOnly, false);
  panel->setLabelText(QFileDialog::Accept, acceptLabel);
  panel->setLabelText(QFileDialog::Reject, QStringLiteral("取消"));
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setWindowModality(Qt::WindowModal);
  for (const char* name : {"listView", "treeView"})
    for (auto* view : panel->findChildren<QAbstractItemView*>(QLatin1String(name)))
      view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  QObject::connect(panel, &QDialog::accepted, panel, [panel, chosen = std::move(chosen)] {
    QStringList paths;
    // The name field holds one unquoted name when a single row was picked or a path was typed
    // (absolute or relative to the folder in view), and quoted names when several rows were. While
    // a path is typed the views select every row its prefixes completed to, so the selection
    // only speaks for quoted names.
    const auto* nameField = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    const QString typed = nameField ? nameField->text().trimmed() : QString();
    if (!typed.isEmpty() && !typed.startsWith(u'"')) {
      paths << QDir::cleanPath(panel->directory().absoluteFilePath(typed));
    } else if (auto* view = panel->findChild<QAbstractItemView*>(QStringLiteral("listView"))) {
      for (const QModelIndex& index : view->selectionModel()->selectedIndexes())
        if (index.column() == 0) paths << index.data(QFileSystemModel::FilePathRole).toString();
    }
    if (paths.isEmpty()) paths = panel->selectedFiles();
    chosen(paths);
  });
  panel->open();
  return panel;
}

}  // namespace SourcesChooser
