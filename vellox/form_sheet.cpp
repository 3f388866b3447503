/*
 * Builds form dialogs and their controls. A FormSheet makes a parentless QDialog holding a title,
 * an optional faded note, a body layout for rows, a separator and a Cancel/OK bar; callers add
 * rows with row or fullRow and then call begin to show it. OK only calls onOK and leaves ending to
 * the caller, while finish ends the sheet once: it hides the window, calls onDismiss, leaves
 * aliveSheets and schedules its own deletion. The Controls functions make the small widgets rows
 * hold, among them a charset pop-up whose labels map to the values it returns.
 */
#include "form_sheet.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui_helpers.h"
#include "widgets.h"

namespace {

// Takes the widget's text colour and lowers its opacity: 0.62 makes it about two-thirds opaque.
QColor faded(const QWidget* w, double alpha) {
  QColor c = w->palette().color(QPalette::WindowText);
  c.setAlphaF(float(alpha));
  return c;
}

void setTextColor(QWidget* w, const QColor& color) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, color);
  w->setPalette(p);
}

}  // namespace

// A function-local static list, created on first use; the constructor adds each sheet and
// removeSelf takes it out.
QList<FormSheet*>& FormSheet::aliveSheets() {
  static QList<FormSheet*> sheets;
  return sheets;
}

// The dialog has no parent until begin. win is a QPointer, so if a parent deletes the dialog the
// pointer becomes null.
FormSheet::FormSheet(const QString& title, const std::optional<QString>& note, int width, const QString& okTitle) {
  win = new QDialog;
  win->setWindowTitle(title);
  win->setWindowModality(Qt::WindowModal);
  win->setFixedWidth(width);
  root = new QVBoxLayout(win);
  root->setSpacing(12);
  root->setContentsMargins(20, 18, 20, 16);
  // SetFixedSize lets the dialog's height follow its contents as rows are added or hidden.
  root->setSizeConstraint(QLayout::SetFixedSize);

  auto* titleLabel = new QLabel(title);
  QFont titleFont = titleLabel->font();
  // The title is a quarter larger than the default: 12 points becomes 15.
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
  titleFont.setWeight(QFont::DemiBold);
  titleLabel->setFont(titleFont);
  root->addWidget(titleLabel);
  if (note) {
    auto* noteLabel = new ElidedLabel;
    noteLabel->setObjectName(QStringLiteral("note"));
    noteLabel->setFont(vxSmall());
    setTextColor(noteLabel, faded(noteLabel, 0.62));
    noteLabel->setFullText(*note);
    // width - 40 matches the 20-pixel left and right margins, so the note and separator fill the
    // inner width.
    noteLabel->setFixedWidth(width - 40);
    root->addWidget(noteLabel);
  }
  body = new QVBoxLayout;
  body->setSpacing(9);
  root->addLayout(body);
  auto* separator = new QFrame;
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Sunken);
  separator->setFixedWidth(width - 40);
  root->addWidget(separator);

  auto* bar = new QHBoxLayout;
  bar->setSpacing(8);
  bar->addStretch(1);
  cancelButton = new QPushButton(QStringLiteral("取消"));
  // Turning off auto-default keeps Return on OK even while Cancel has focus.
  cancelButton->setAutoDefault(false);
  okButton = new QPushButton(okTitle);
  okButton->setDefault(true);  // Return
  bar->addWidget(cancelButton);
  bar->addWidget(okButton);
  root->addLayout(bar);
  connect(okButton, &QPushButton::clicked, this, &FormSheet::okTapped);
  connect(cancelButton, &QPushButton::clicked, this, &FormSheet::cancelTapped);
  // Escape and closing the window end the sheet as the cancel button does.
  connect(win, &QDialog::rejected, this, [this] { finish(false); });
  aliveSheets().append(this);
}

// Deleting win.data() when the pointer is null does nothing, so a dialog already deleted by its
// parent is not deleted twice.
FormSheet::~FormSheet() {
  removeSelf();
  delete win.data();
}

// Every caption is 76 pixels wide and right-aligned, so captions line up in a column. The first
// control stretches with a minimum of 120 pixels and the others keep their natural width. The row
// is returned so the caller can hide or change it.
QWidget* FormSheet::row(const QString& label, const QList<QWidget*>& views) {
  auto* outer = new QWidget;
  auto* layout = new QHBoxLayout(outer);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  auto* caption = new QLabel(label);
  caption->setObjectName(QStringLiteral("rowLabel"));
  caption->setFont(vxSmall());
  setTextColor(caption, faded(caption, 0.62));
  caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  caption->setFixedWidth(76);
  layout->addWidget(caption);
  auto* controls = new QHBoxLayout;
  controls->setSpacing(6);
  for (int i = 0; i < views.size(); ++i) {
    if (i == 0) views[i]->setMinimumWidth(120);
    controls->addWidget(views[i], i == 0 ? 1 : 0);
  }
  layout->addLayout(controls, 1);
  body->addWidget(outer);
  return outer;
}

void FormSheet::fullRow(QWidget* view) { body->addWidget(view); }

void FormSheet::begin(QWidget* parent) {
  if (parent) {
    // Passing Qt::Dialog keeps it a separate window once it has a parent, so window modality
    // blocks that parent.
    win->setParent(parent, Qt::Dialog);
    win->setWindowModality(Qt::WindowModal);
  }
  win->adjustSize();
  // open() does not block; the answer comes back through okTapped, cancelTapped or rejected.
  win->open();
}

// The ended flag makes later calls do nothing, so onDismiss runs only once whichever way the sheet
// ends. deleteLater deletes the sheet, and the destructor then deletes the dialog if it still
// exists.
void FormSheet::finish(bool ok) {
  if (ended) return;
  ended = true;
  win->hide();
  if (onDismiss) onDismiss(ok);
  removeSelf();
  deleteLater();
}

// It does not end the sheet, so onOK can check the form and leave it open.
void FormSheet::okTapped() {
  if (onOK) onOK();
}

void FormSheet::cancelTapped() { finish(false); }

void FormSheet::removeSelf() { aliveSheets().removeAll(this); }

namespace Controls {

// The first entry is the automatic choice, used as the fallback label by the functions below.
const QList<Charset>& charsets() {
  static const QList<Charset> list{{"自动检测", "auto"},
                                   {"UTF-8", "utf8"},
                                   {"GBK / GB18030", "gbk"},
                                   {"Shift-JIS", "shiftjis"},
                                   {"Big5", "big5"},
                                   {"CP437", "cp437"},
                                   {"DOS 西欧 (IBM437)", "ibm437"},
                                   {"DOS 西里尔 (CP866)", "cp866"},
                                   {"西里尔 (Windows-1251)", "windows-1251"},
                                   {"西里尔 (KOI8-R)", "koi8r"},
                                   {"日文 (EUC-JP)", "eucjp"},
                                   {"韩文 (EUC-KR)", "euckr"}};
  return list;
}

QString autoCharsetLabel(const QString& namesRead) {
  // Every code page the guess may settle on, those not offered by name included.
  static const QHash<QString, QString> shortNames{{"gbk", "GBK"},       {"shiftjis", "Shift_JIS"},
                                                  {"big5", "Big5"},     {"cp437", "Windows-1252"},
                                                  {"ibm437", "IBM437"}, {"cp866", "CP866"},
                                                  {"koi8r", "KOI8-R"},  {"eucjp", "EUC-JP"},
                                                  {"euckr", "EUC-KR"},  {"ibm850", "IBM850"},
                                                  {"windows-1250", "Windows-1250"}, {"windows-1251", "Windows-1251"},
                                                  {"windows-1252", "Windows-1252"}};
  // An unknown or empty value gives the plain first label; "shiftjis" gives 自动（检测为 Shift_JIS）.
  const QString name = shortNames.value(namesRead);
  if (name.isEmpty()) return QString::fromUtf8(charsets().first().label);
  return QStringLiteral("自动（检测为 %1）").arg(name);
}

// select must match a title exactly; when it does not, the pop-up stays on its first item.
QComboBox* popup(const QStringList& titles, const std::optional<QString>& select) {
  auto* box = new QComboBox;
  box->addItems(titles);
  box->setFont(vxSmall());
  if (select) {
    const int at = titles.indexOf(*select);
    if (at >= 0) box->setCurrentIndex(at);
  }
  return box;
}

// A default value that matches no charset leaves the first (automatic) label selected.
QComboBox* charsetPopup(const QString& defaultValue) {
  QStringList labels;
  QString selected = QString::fromUtf8(charsets().first().label);
  for (const Charset& c : charsets()) {
    labels << QString::fromUtf8(c.label);
    if (defaultValue == QLatin1String(c.value)) selected = QString::fromUtf8(c.label);
  }
  return popup(labels, selected);
}

// A null pop-up or a text that matches no label gives "auto".
QString charsetValue(const QComboBox* popup) {
  const QString title = popup ? popup->currentText() : QString();
  for (const Charset& c : charsets())
    if (title == QString::fromUtf8(c.label)) return QLatin1String(c.value);
  return QStringLiteral("auto");
}

// A read-only field also loses its frame; the cursor is put at 0 so the start of a long path
// shows.
QLineEdit* pathField(const QString& text, bool editable) {
  auto* field = new QLineEdit(text);
  field->setReadOnly(!editable);
  field->setFrame(editable);
  QFont font = vxSmall();
  font.setStyleHint(QFont::TypeWriter);
  field->setFont(font);
  field->setCursorPosition(0);
  return field;
}

// Not auto-default, so pressing Return in the form still goes to the sheet's OK button.
QPushButton* smallButton(const QString& title) {
  auto* button = new QPushButton(title);
  button->setAutoDefault(false);
  button->setFont(vxSmall());
  return button;
}

QCheckBox* check(const QString& title, bool on) {
  auto* box = new QCheckBox(title);
  box->setChecked(on);
  box->setFont(vxSmall());
  return box;
}

ElidedLabel* hint(const QString& text) {
  auto* label = new ElidedLabel;
  label->setObjectName(QStringLiteral("hint"));
  label->setFont(vxSmall());
  // Hints are fainter (0.45) than row captions and notes (0.62).
  setTextColor(label, faded(label, 0.45));
  label->setFullText(text);
  return label;
}

// The alert goes over the form's window and the form stays open behind it.
void showProblem(QWidget* window, const QString& message) {
  UI::alert(QStringLiteral("还差一步"), message, window);
}

}  // namespace Controls
