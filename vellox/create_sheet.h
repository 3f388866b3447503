// The new-archive dialog: sources, output path, format, level, password, volume size, name encoding.
#pragma once

#include "form_sheet.h"

class QSlider;
class QLabel;

class CreateSheet : public FormSheet {
  Q_OBJECT
 public:
  struct Options {
    QString dest;
    QStringList sources;
    QString format;
    int level = 5;
    std::optional<QString> password;
    bool encryptNames = true;  // 7z with a password: the list of names too
    std::optional<qint64> volume;
    QString charset;
    bool reveal = true;
  };
  using Completion = std::function<void(std::optional<Options>)>;

  struct Format {
    const char* label;
    const char* value;
    const char* extension;
  };
  static const QList<Format>& formats();
  static const QList<std::pair<QString, std::optional<qint64>>>& volumes();
  static QString levelWord(int level);
  // The sources field: up to three names, then " 等 N 项" when there are more.
  static QString sourcesSummary(const QStringList& sources);
  // The output path with every known archive suffix swapped for the new one.
  static QString switchExtension(QString path, const QString& extension);
  // path, or when something is there "stem 2.ext", "stem 3.ext", … : the first name that is free.
  static QString unusedOutput(const QString& path);
  // The volume size a choice or a typed size stands for: a preset's label, or a number with an
  // optional unit (B, KB, MB, GB; K, M, G; binary multiples, a number alone is MB). Nothing inside
  // for "不分卷"; nothing at all for text that is no size.
  static std::optional<std::optional<qint64>> volumeSize(const QString& text);

  static CreateSheet* present(QWidget* window, const QString& defaultDir, Completion completion);

  void formatChanged();
  void levelChanged();
  void passwordChanged();
  void pickSources();
  void setSources(const QStringList& paths);
  void pickOutput();
  void confirm();
  int level() const;

  QLineEdit* srcField = nullptr;
  QLineEdit* outField = nullptr;
  QComboBox* formatPopup = nullptr;
  QSlider* levelSlider = nullptr;  // tenths of a level, so positions between levels exist
  QLabel* levelLabel = nullptr;
  QLineEdit* passwordField = nullptr;
  ElidedLabel* passwordNote = nullptr;  // why the password was cleared
  QComboBox* volumePopup = nullptr;  // editable: any size can be typed
  QCheckBox* encryptNamesCheck = nullptr;  // whether names are encrypted too; a choice only for 7z with a password
  QComboBox* charsetPopup = nullptr;
  QCheckBox* revealCheck = nullptr;
  QStringList sources;
  Completion pending;
  QString defaultDir;
  QString proposal;      // the sources' folder and name, without extension
  QString proposedPath;  // the output path last proposed from it (a free name)
 private:
  explicit CreateSheet(const QString& defaultDir);
};
