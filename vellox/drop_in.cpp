// Dropping an archive onto the file area opens it.
#include <QFileInfo>

#include "main_controller.h"
#include "ui_helpers.h"

std::optional<QUrl> MainController::dropCandidate(const QList<QUrl>& urls) {
  if (urls.isEmpty()) return std::nullopt;
  for (const QUrl& url : urls) {
    const QString last = url.toLocalFile().section(u'/', -1);
    const qsizetype dot = last.lastIndexOf(u'.');
    if (dot >= 0 && archiveExtensions().contains(last.mid(dot + 1).toLower())) return url;
  }
  return urls.first();
}

bool MainController::acceptDrop(const QList<QUrl>& urls) const {
  if (isBusy()) return false;
  const auto candidate = dropCandidate(urls);
  if (!candidate) return false;
  return QFileInfo::exists(candidate->toLocalFile());
}
