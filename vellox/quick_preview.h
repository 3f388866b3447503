// Previewing selected entries: they are extracted one by one into a private temporary folder and
// shown in our own preview window (images, text, a hex view for anything else).
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <optional>

#include "archive_model.h"
#include "preview_window.h"


class QuickPreview : public QObject {
  Q_OBJECT
 public:
  explicit QuickPreview(QObject* parent = nullptr);
  ~QuickPreview() override;

  // At most this many entries are prepared per preview.
  static constexpr int kMaxItems = 10;
  void prepare(const QList<Entry>& entries, const Archive& archive, std::function<void(int)> completion);
  void show();
  void hide();
  void clear();
  bool isShown() const;

  QList<QUrl> urls;
  std::optional<QString> dir;
  PreviewWindow* window() const { return panel; }

 private:
  QPointer<PreviewWindow> panel;
};

// A new "vellox-<kind>-" folder in the temporary directory, named by the first 8 characters of a UUID.
QString makeTempFolder(const QString& prefix);
// Where an extracted entry lands inside a folder.
QString extractedPath(const QString& folder, const Entry& entry);
