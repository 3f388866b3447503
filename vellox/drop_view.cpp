#include "drop_view.h"

#include "drag_out.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>

namespace {

// Drawn above the file views; it never takes the mouse.
class Ring : public QWidget {
 public:
  explicit Ring(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = palette().color(QPalette::Highlight);
    QColor fill = accent, border = accent;
    fill.setAlphaF(0.07f);
    border.setAlphaF(0.75f);
    const QRectF r = QRectF(rect()).adjusted(5 + 1, 5 + 1, -5 - 1, -5 - 1);
    QPainterPath path;
    path.addRoundedRect(r, 10, 10);
    p.fillPath(path, fill);
    p.setPen(QPen(border, 2));
    p.drawPath(path);
  }
};

}  // namespace

QList<QUrl> DropView::fileUrls(const QMimeData* data) {
  QList<QUrl> out;
  if (!data || !data->hasUrls()) return out;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) out << url;
  return out;
}

void DropView::showRing() {
  if (!ring) ring = new Ring(this);
  ring->setGeometry(rect());
  ring->raise();
  ring->show();
}

void DropView::removeRing() {
  if (ring) ring->hide();
}

void DropView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (ring) ring->setGeometry(rect());
}

// A drag that started in this application (rows dragged out of the window) is never a drop-in:
// asking its data for URLs would extract the entries, and opening them would replace the archive.
static bool fromThisApplication(const QDropEvent* event) {
  return event->source() != nullptr || qobject_cast<const PromiseMimeData*>(event->mimeData()) != nullptr;
}

void DropView::dragEnterEvent(QDragEnterEvent* event) {
  if (!fromThisApplication(event) && acceptable(fileUrls(event->mimeData()))) {
    showRing();
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    removeRing();
    event->ignore();
  }
}

void DropView::dragMoveEvent(QDragMoveEvent* event) {
  if (!fromThisApplication(event) && acceptable(fileUrls(event->mimeData()))) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void DropView::dragLeaveEvent(QDragLeaveEvent* event) {
  // Qt reports the end of a drag over this view as a leave; the ring goes with it.
  removeRing();
  event->accept();
}

void DropView::dropEvent(QDropEvent* event) {
  removeRing();
  if (fromThisApplication(event)) {
    event->ignore();
    return;
  }
  const QList<QUrl> urls = fileUrls(event->mimeData());
  if (!acceptable(urls)) {
    event->ignore();
    return;
  }
  if (onAccept) onAccept(urls);
  event->setDropAction(Qt::CopyAction);
  event->accept();
}
