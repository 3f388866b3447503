// The form framework of the extraction and creation dialogs: a window-modal sheet with a title, an
// optional note, labelled rows and a button bar, and the compact controls its rows hold.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;
class ElidedLabel;

class FormSheet : public QObject {
  Q_OBJECT
 public:
  FormSheet(const QString& title, const std::optional<QString>& note, int width, const QString& okTitle);
  ~FormSheet() override;

  QWidget* row(const QString& label, const QList<QWidget*>& views);
  void fullRow(QWidget* view);
  void begin(QWidget* parent);
  void finish(bool ok);

  QPointer<QDialog> win;  // owned here until shown, then by its parent window
  QVBoxLayout* root = nullptr;
  QVBoxLayout* body = nullptr;
  QPushButton* okButton = nullptr;
  QPushButton* cancelButton = nullptr;
  std::function<void()> onOK;
  std::function<void(bool ok)> onDismiss;

  // Every sheet whose window is up; nothing else keeps them alive.
  static QList<FormSheet*>& aliveSheets();

 private:
  void okTapped();
  void cancelTapped();
  void removeSelf();
  bool ended = false;
};

namespace Controls {

struct Charset {
  const char* label;
  const char* value;
};
const QList<Charset>& charsets();

QComboBox* popup(const QStringList& titles, const std::optional<QString>& select = std::nullopt);
QComboBox* charsetPopup(const QString& defaultValue);
// "自动检测", or "自动（检测为 Shift_JIS）" once a listing read names in a legacy code page.
QString autoCharsetLabel(const QString& namesRead);
QString charsetValue(const QComboBox* popup);
QLineEdit* pathField(const QString& text, bool editable);
QPushButton* smallButton(const QString& title);
QCheckBox* check(const QString& title, bool on);
ElidedLabel* hint(const QString& text);
// A problem in a form: the form stays open under an alert titled "还差一步".
void showProblem(QWidget* window, const QString& message);

}  // namespace Controls
