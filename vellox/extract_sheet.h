// The extraction dialog: destination, scope, clash policy, name encoding, password, and whether to
// open the destination afterwards.
#pragma once

#include "archive_model.h"
#include "form_sheet.h"

class ElidedLabel;
class SegmentedControl;

class ExtractSheet : public FormSheet {
  Q_OBJECT
 public:
  enum class Scope { all, selected };
  struct Options {
    QString dest;
    Scope scope = Scope::all;
    QString policy;
    bool ask = false;
    QString charset;
    std::optional<QString> password;
    bool openAfter = true;
  };
  using Completion = std::function<void(std::optional<Options>)>;

  // Label and value of each clash policy, in the pop-up's order.
  static const QList<std::pair<QString, QString>>& policies();
  static QString defaultDestination(const Archive& archive);
  // Extract-here from the file manager: the same, except that a lone file goes beside the archive
  // rather than into a folder of its own.
  static QString hereDestination(const Archive& archive);
  // How many distinct top-level names of the entries already exist in dir.
  static int toplevelClashes(const QString& dir, const QList<Entry>& entries);

  static ExtractSheet* present(const Archive& archive, QWidget* window, const QList<Entry>& selected,
                               Completion completion);

  void updateHint();
  void confirm();
  void browseDir();

  Completion pending;
  QLineEdit* destField = nullptr;
  SegmentedControl* scopeControl = nullptr;
  QComboBox* policyPopup = nullptr;
  QComboBox* charsetPopup = nullptr;
  QLineEdit* passwordField = nullptr;
  QCheckBox* openAfterCheck = nullptr;
  ElidedLabel* hintLabel = nullptr;
  Archive archive;
  QList<Entry> selectedEntries;

 private:
  ExtractSheet(const Archive& archive, const QList<Entry>& selected);
};
