// Previewing selected entries: they are extracted one by one into a private temporary folder and
// shown in our own preview window (images, text, PDF pages, a hex view for anything else). The
// folder goes when the window closes, when another archive opens, and at quit.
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
  // Takes over a folder of extracted entries and the files in it to show.
  void setItems(const QString& folder, const QList<QUrl>& files);
  void show();
  void hide();
  void clear();
  bool isShown() const;

  QList<QUrl> urls;
  std::optional<QString> dir;
  PreviewWindow* window() const { return panel; }

 signals:
  void ended();  // the preview window was closed

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<PreviewWindow> panel;
};

// The result of extracting entries for viewing.
struct Extracted {
  QString folder;
  QList<QUrl> files;        // the entries that were written, in the order asked
  QString passwordCode;     // "password_required" or "wrong_password" when a password stopped it
};
// Extracts each entry into a new private temporary folder (blocking; run it on a worker). A
// password failure stops at once and removes the folder.
Extracted extractForViewing(const QString& prefix, const QList<Entry>& entries, const QString& archivePath,
                            const std::optional<QString>& password, const QString& charset);

// Where an extracted entry lands inside a folder.
QString extractedPath(const QString& folder, const Entry& entry);
