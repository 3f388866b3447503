/*
 * Stores the user's defaults under the "preferences" group of the application's QSettings, and
 * offers a window-modal dialog to edit them. The dialog loads the current values once and fills
 * one control per field. Only on 确定 does it build a fresh Preferences from the controls and save
 * it; 取消 or closing the dialog saves nothing. load and save use the same seven keys, so the values
 * round-trip.
 */
#include "preferences.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

#include "create_sheet.h"
#include "extract_sheet.h"
#include "form_sheet.h"
#include "ui_helpers.h"

Preferences Preferences::load() {
  QSettings s;
  Preferences p;
  s.beginGroup(QStringLiteral("preferences"));
  // Each key falls back to the default in a fresh Preferences when the setting is absent.
  p.extractFolder = s.value(QStringLiteral("extractFolder"), p.extractFolder).toString();
  p.openAfterExtract = s.value(QStringLiteral("openAfterExtract"), p.openAfterExtract).toBool();
  p.policy = s.value(QStringLiteral("policy"), p.policy).toString();
  p.format = s.value(QStringLiteral("format"), p.format).toString();
  // Level is clamped to 0..9, matching the spin box: a stored 12 loads as 9, and a non-numeric
  // value converts to 0.
  p.level = qBound(0, s.value(QStringLiteral("level"), p.level).toInt(), 9);
  p.charset = s.value(QStringLiteral("charset"), p.charset).toString();
  p.confirmDelete = s.value(QStringLiteral("confirmDelete"), p.confirmDelete).toBool();
  return p;
}

void Preferences::save() const {
  QSettings s;
  s.beginGroup(QStringLiteral("preferences"));
  s.setValue(QStringLiteral("extractFolder"), extractFolder);
  s.setValue(QStringLiteral("openAfterExtract"), openAfterExtract);
  s.setValue(QStringLiteral("policy"), policy);
  s.setValue(QStringLiteral("format"), format);
  s.setValue(QStringLiteral("level"), level);
  s.setValue(QStringLiteral("charset"), charset);
  s.setValue(QStringLiteral("confirmDelete"), confirmDelete);
}

namespace PreferencesDialog {

QDialog* show(QWidget* parent) {
  const Preferences p = Preferences::load();
  auto* dialog = new QDialog(parent);
  dialog->setObjectName(QStringLiteral("preferencesWindow"));
  dialog->setWindowTitle(QStringLiteral("首选项"));
  // The dialog frees itself when closed, so the returned pointer must not be kept past that point.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setMinimumWidth(480);
  auto* layout = new QVBoxLayout(dialog);
  auto* form = new QFormLayout;

  auto* folder = new QLineEdit(p.extractFolder);
  folder->setObjectName(QStringLiteral("extractFolder"));
  folder->setPlaceholderText(QStringLiteral("压缩包所在的文件夹"));
  QPushButton* browse = Controls::smallButton(QStringLiteral("浏览…"));
  auto* folderRow = new QHBoxLayout;
  folderRow->addWidget(folder, 1);
  folderRow->addWidget(browse);
  // The folder panel does not block. Its choice reaches the line edit only through fileSelected,
  // and the panel deletes itself on close.
  QObject::connect(browse, &QPushButton::clicked, dialog, [dialog, folder] {
    QFileDialog* panel = UI::fileDialog(dialog, QStringLiteral("默认解压位置"), folder->text());
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(panel, &QFileDialog::fileSelected, folder, &QLineEdit::setText);
    panel->open();
  });
  form->addRow(QStringLiteral("默认解压位置："), folderRow);
  QCheckBox* openAfter = Controls::check(QStringLiteral("解压后在文件管理器中打开"), p.openAfterExtract);
  openAfter->setObjectName(QStringLiteral("openAfterExtract"));
  form->addRow(QString(), openAfter);

  auto* policy = new QComboBox;
  policy->setObjectName(QStringLiteral("policy"));
  for (const auto& [label, value] : ExtractSheet::policies()) {
    policy->addItem(label, value);
    // The saved policy value selects its item; with no match, the combo stays on the first item
    // added.
    if (value == p.policy) policy->setCurrentIndex(policy->count() - 1);
  }
  form->addRow(QStringLiteral("重名时："), policy);

  auto* format = new QComboBox;
  format->setObjectName(QStringLiteral("format"));
  for (const CreateSheet::Format& f : CreateSheet::formats()) {
    // Each format's value is kept as item data, and that value, not the label, is what gets saved.
    format->addItem(QString::fromUtf8(f.label), QLatin1String(f.value));
    if (p.format == QLatin1String(f.value)) format->setCurrentIndex(format->count() - 1);
  }
  form->addRow(QStringLiteral("新建压缩包格式："), format);
  auto* level = new QSpinBox;
  level->setObjectName(QStringLiteral("level"));
  level->setRange(0, 9);
  level->setValue(p.level);
  form->addRow(QStringLiteral("压缩级别："), level);

  QComboBox* charset = Controls::charsetPopup(p.charset);
  charset->setObjectName(QStringLiteral("charset"));
  form->addRow(QStringLiteral("文件名编码："), charset);
  QCheckBox* confirmDelete = Controls::check(QStringLiteral("删除前确认"), p.confirmDelete);
  confirmDelete->setObjectName(QStringLiteral("confirmDelete"));
  form->addRow(QString(), confirmDelete);
  layout->addLayout(form);

  auto* buttons = new QDialogButtonBox;
  buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  // The lambda copies the widget pointers. They are children of the dialog, which still exists
  // when accepted fires.
  QObject::connect(dialog, &QDialog::accepted, dialog, [=] {
    // This starts from the defaults but sets every field, so saving writes all seven keys from the
    // controls.
    Preferences chosen;
    // Surrounding spaces are dropped, and an empty folder is saved as empty.
    chosen.extractFolder = folder->text().trimmed();
    chosen.openAfterExtract = openAfter->isChecked();
    chosen.policy = policy->currentData().toString();
    chosen.format = format->currentData().toString();
    chosen.level = level->value();
    chosen.charset = Controls::charsetValue(charset);
    chosen.confirmDelete = confirmDelete->isChecked();
    chosen.save();
  });
  // The dialog is window-modal and shown without exec, so show returns at once and saving happens
  // later, on accept.
  dialog->setWindowModality(Qt::WindowModal);
  dialog->show();
  return dialog;
}

}  // namespace PreferencesDialog
