/*
 * Shows one local file at a time from a list of URLs. The view is chosen by trying an image reader
 * first, then PDF by its header, then text or hex by a check on the bytes. A stacked layout holds
 * three pages: a scrollable image label, a plain-text editor shared by text and hex, and a PDF
 * view. showItem switches between them and records the choice in shownAs, while keys pressed on
 * the window move through the list or hide it. The static helpers work on bytes alone.
 */
#include "preview_window.h"

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStringDecoder>
#include <QVBoxLayout>
#include <QPdfDocument>
#include <QPdfView>

#include "ui_helpers.h"

namespace {
// Previews read the head of a file only: enough to judge and show, bounded for huge entries.
constexpr qint64 kTextLimit = 2 * 1024 * 1024;
// The hex view shows at most the first 64 KiB of what was read.
constexpr qint64 kHexLimit = 64 * 1024;
}  // namespace

// Qt::Window makes this a separate top-level window even when it has a parent.
PreviewWindow::PreviewWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setWindowTitle(QStringLiteral("快速预览"));
  resize(760, 560);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  title = new QLabel;
  title->setAlignment(Qt::AlignCenter);
  title->setContentsMargins(8, 6, 8, 6);
  title->setFont(vxSmall());
  layout->addWidget(title);
  stack = new QStackedLayout;
  image = new QLabel;
  image->setAlignment(Qt::AlignCenter);
  imageScroll = new QScrollArea;
  imageScroll->setWidget(image);
  imageScroll->setWidgetResizable(true);
  imageScroll->setAlignment(Qt::AlignCenter);
  text = new QPlainTextEdit;
  text->setReadOnly(true);
  text->setLineWrapMode(QPlainTextEdit::NoWrap);
  // The document is owned by the window. The views become children through the layouts.
  pdf = new QPdfDocument(this);
  pdfView = new QPdfView;
  pdfView->setDocument(pdf);
  pdfView->setPageMode(QPdfView::PageMode::MultiPage);
  pdfView->setZoomMode(QPdfView::ZoomMode::FitToWidth);
  pdfView->setFocusPolicy(Qt::NoFocus);
  stack->addWidget(imageScroll);
  stack->addWidget(text);
  stack->addWidget(pdfView);
  layout->addLayout(stack, 1);
  // The window takes the keys itself, so the views inside do not eat space and arrows.
  text->setFocusPolicy(Qt::NoFocus);
  imageScroll->setFocusPolicy(Qt::NoFocus);
  setFocusPolicy(Qt::StrongFocus);
}

// Replaces the list and shows its first item. An empty list leaves the current view unchanged,
// since showItem returns early.
void PreviewWindow::setItems(const QList<QUrl>& list) {
  items = list;
  showItem(0);
}

QString PreviewWindow::shownText() const { return text->toPlainText(); }

// A byte-order mark means text, and any NUL byte means binary. Otherwise control bytes other than
// newline, CR, tab, form feed and ESC are counted, with at most one per hundred allowed: in 8192
// bytes, 81 pass (8100 ≤ 8192) and 82 fail. Empty input counts as text.
bool PreviewWindow::looksLikeText(const QByteArray& bytes) {
  if (bytes.startsWith("\xEF\xBB\xBF") || bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) return true;
  int control = 0;
  for (char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (u == 0) return false;
    if (u < 0x20 && u != '\n' && u != '\r' && u != '\t' && u != '\f' && u != 0x1B) ++control;
  }
  return control * 100 <= bytes.size();  // a stray control byte in a hundred is still text
}

// After a UTF-16 mark or valid UTF-8, each legacy codec is tried in turn. ConvertInvalidToNull
// turns bad sequences into NUL, so the first output with no error and no NUL is taken.
// windows-1252 comes last, or Latin-1 if that codec is unavailable.
QString PreviewWindow::decodeText(const QByteArray& bytes) {
  if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
    QStringDecoder utf16(QStringDecoder::Utf16);
    return utf16(bytes);
  }
  QByteArray body = bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes;
  if (QByteArrayView(body).isValidUtf8()) return QString::fromUtf8(body);
  for (const char* name : {"GB18030", "Shift_JIS", "Big5"}) {
    QStringDecoder decoder(name, QStringDecoder::Flag::ConvertInvalidToNull);
    if (!decoder.isValid()) continue;
    const QString out = decoder(body);
    if (!decoder.hasError() && !out.contains(QChar(0))) return out;
  }
  QStringDecoder latin("windows-1252");
  return latin.isValid() ? latin(body) : QString::fromLatin1(body);
}

// Each row has an eight-digit hex offset, sixteen byte values with an extra space after the
// eighth, and printable ASCII with '.' for other bytes. A short last row is padded so the ASCII
// column lines up; offset 32 prints as "00000020".
QString PreviewWindow::hexDump(const QByteArray& bytes) {
  QString out;
  for (qsizetype at = 0; at < bytes.size(); at += 16) {
    const QByteArray line = bytes.mid(at, 16);
    QString hex, ascii;
    for (int i = 0; i < 16; ++i) {
      if (i < line.size()) {
        const auto u = static_cast<unsigned char>(line[i]);
        hex += QStringLiteral("%1 ").arg(u, 2, 16, QLatin1Char('0'));
        ascii += (u >= 0x20 && u < 0x7F) ? QChar(u) : QChar(u'.');
      } else {
        hex += QStringLiteral("   ");
      }
      if (i == 7) hex += u' ';
    }
    out += QStringLiteral("%1  %2 %3\n").arg(at, 8, 16, QLatin1Char('0')).arg(hex, ascii);
  }
  return out;
}

// The index is clamped, so stepping past either end stays on the first or last item.
void PreviewWindow::showItem(int i) {
  if (items.isEmpty()) return;
  index = qBound(0, i, int(items.size()) - 1);
  const QString path = items[index].toLocalFile();
  title->setText(QStringLiteral("%1  (%2/%3)").arg(QFileInfo(path).fileName()).arg(index + 1).arg(items.size()));
  QImageReader reader(path);
  if (reader.canRead()) {
    QImage img = reader.read();
    if (!img.isNull()) {
      // Images larger than the window less a margin are scaled down with their aspect kept.
      // Smaller ones keep their natural size.
      const QSize room = size() - QSize(40, 80);
      if (img.width() > room.width() || img.height() > room.height())
        img = img.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
      image->setPixmap(QPixmap::fromImage(img));
      stack->setCurrentWidget(imageScroll);
      shownAs = QStringLiteral("image");
      return;
    }
  }
  QFile file(path);
  QByteArray bytes;
  // An unreadable file leaves bytes empty, which ends in an empty text view.
  if (file.open(QIODevice::ReadOnly)) bytes = file.read(kTextLimit);
  // PDF pages through Qt PDF; a damaged one falls through to the views below.
  pdf->close();
  if (bytes.startsWith("%PDF") && pdf->load(path) == QPdfDocument::Error::None && pdf->pageCount() > 0) {
    stack->setCurrentWidget(pdfView);
    shownAs = QStringLiteral("pdf");
    return;
  }
  // Only the first 8192 bytes are judged, but up to kTextLimit bytes are decoded.
  if (looksLikeText(bytes.left(8192))) {
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text->setPlainText(decodeText(bytes));
    shownAs = QStringLiteral("text");
  } else {
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text->setPlainText(hexDump(bytes.left(kHexLimit)));
    shownAs = QStringLiteral("hex");
  }
  stack->setCurrentWidget(text);
}

// Keys reach this handler because the window holds StrongFocus and the child views take no focus.
void PreviewWindow::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Escape: hide(); return;
    case Qt::Key_Left:
    case Qt::Key_Up: showItem(index - 1); return;
    case Qt::Key_Right:
    case Qt::Key_Down: showItem(index + 1); return;
    default: QWidget::keyPressEvent(event);
  }
}
