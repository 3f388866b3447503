// The file area's root view: accepts dragged file URLs, rings itself while an acceptable drag
// hovers, and hands dropped URLs on. What is acceptable and what a drop does is the controller's.
#pragma once

#include <QList>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <functional>

class DropView : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  std::function<bool(const QList<QUrl>&)> canDrop;
  std::function<void(const QList<QUrl>&)> onAccept;
  bool ringShown() const { return ring && ring->isVisible(); }

  // File URLs of a drag in their order; anything else is left out.
  static QList<QUrl> fileUrls(const QMimeData* data);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool acceptable(const QList<QUrl>& urls) const { return canDrop && canDrop(urls); }
  void showRing();
  void removeRing();
  QWidget* ring = nullptr;  // painted above the views, created on first need
};
