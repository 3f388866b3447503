// Small controls the window needs that Qt has no direct equivalent for.
#pragma once

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QWidget>

// Two or more joined, exclusive text segments (the list/icon switch).
class SegmentedControl : public QWidget {
  Q_OBJECT
 public:
  // Each label becomes a checkable button whose group id is its index, so segment(i),
  // setSelectedSegment and selectedSegment share one numbering; the first is checked at start, and
  // with no labels selectedSegment() returns -1.
  SegmentedControl(const QStringList& labels, QWidget* parent = nullptr) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    group = new QButtonGroup(this);
    group->setExclusive(true);
    for (int i = 0; i < labels.size(); ++i) {
      auto* button = new QToolButton(this);
      button->setText(labels[i]);
      button->setCheckable(true);
      button->setAutoRaise(false);
      button->setToolButtonStyle(Qt::ToolButtonTextOnly);
      button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
      group->addButton(button, i);
      layout->addWidget(button);
    }
    if (auto* first = group->button(0)) first->setChecked(true);
    // idClicked fires on user clicks but not on setChecked, so setSelectedSegment switches
    // segments without emitting activated.
    connect(group, &QButtonGroup::idClicked, this, [this](int) { emit activated(); });
  }
  int selectedSegment() const { return group->checkedId(); }
  void setSelectedSegment(int segment) {
    if (auto* button = group->button(segment)) button->setChecked(true);
  }
  // The cast holds because every button in the group was created as a QToolButton; an index with
  // no button gives null.
  QToolButton* segment(int i) const { return static_cast<QToolButton*>(group->button(i)); }

 signals:
  void activated();  // the user picked a segment

 private:
  QButtonGroup* group;
};

// A label that shortens its text in the middle instead of growing the window.
class ElidedLabel : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;
  void setFullText(const QString& text) {
    full = text;
    setToolTip(QString());
    refresh();
  }
  QString fullText() const { return full; }
  QSize minimumSizeHint() const override { return {20, QLabel::minimumSizeHint().height()}; }
  // The hint asks for the whole text plus 4 pixels, while the minimum allows 20, so a layout can
  // shrink the label and let refresh elide.
  QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(full) + 4, QLabel::sizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    refresh();
  }

 private:
  void refresh() {
    // Text wider than the label loses its middle to an ellipsis; the tooltip then carries the full
    // text, and is cleared when everything fits.
    const QString shown = fontMetrics().elidedText(full, Qt::ElideMiddle, qMax(0, width()));
    QLabel::setText(shown);
    setToolTip(shown == full ? QString() : full);
  }
  QString full;
};
