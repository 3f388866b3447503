// The preview window (images, text, PDF pages, a hex view for the rest): one item at a time, arrows move through the items, space closes it.
#pragma once

#include <QList>
#include <QUrl>
#include <QWidget>

class QLabel;
class QPdfDocument;
class QPdfView;
class QPlainTextEdit;
class QScrollArea;
class QStackedLayout;

class PreviewWindow : public QWidget {
  Q_OBJECT
 public:
  explicit PreviewWindow(QWidget* parent = nullptr);
  void setItems(const QList<QUrl>& items);
  int current() const { return index; }
  // What the current item is shown as: "image", "text", "pdf" or "hex".
  QString mode() const { return shownAs; }
  QString shownText() const;

  // Text of a file: UTF-8 (with or without a byte-order mark), UTF-16 by its mark, else GB18030,
  // Shift_JIS or Big5 when one decodes cleanly, else windows-1252.
  static QString decodeText(const QByteArray& bytes);
  static bool looksLikeText(const QByteArray& bytes);
  static QString hexDump(const QByteArray& bytes);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void showItem(int i);
  QList<QUrl> items;
  int index = 0;
  QString shownAs;
  QLabel* title = nullptr;
  QLabel* image = nullptr;
  QScrollArea* imageScroll = nullptr;
  QPlainTextEdit* text = nullptr;
  QStackedLayout* stack = nullptr;
  QPdfDocument* pdf = nullptr;
  QPdfView* pdfView = nullptr;
};
