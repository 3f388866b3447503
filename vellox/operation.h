// One engine call as the user sees it: it runs on a worker, reports progress, asks through one
// query interface (password, clash policy), and ends in one outcome. The window and the
// file-manager progress window each own one runner and only show what it reports.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "progress_text.h"

#include <QTimer>

// What an engine answer comes to; every flow reads an answer through outcomeOf and nothing else.
enum class Outcome { done, cancelled, passwordWanted, exists, failed };
Outcome outcomeOf(const QJsonObject& answer);

// How many times a password is asked for before an operation gives up.
constexpr int kPasswordTries = 3;

// The questions an operation may put to the user. Each answer "nothing" means the user cancelled.
class Queries {
 public:
  virtual ~Queries() = default;
  // The archive's password; wrong: the last one given was refused.
  virtual std::optional<QString> askPassword(const QString& archivePath, bool wrong) = 0;
  // Names that already exist: "overwrite", "skip" or "rename" (keep both). overwriteWord labels
  // the button that writes over ("覆盖", or "替换" inside an archive).
  virtual void askOverwrite(const QString& message, const QString& names, const QString& overwriteWord,
                            std::function<void(std::optional<QString>)> answer) = 0;
};

struct Operation {
  QString title;
  // The archive whose password is asked for when the engine wants one; empty: it never is.
  QString archivePath;
  std::optional<QString> password;  // tried first
  // Progress is polled and the operation can be cancelled (not so for single-entry extraction).
  bool cancellable = true;
  // Runs on a worker with the password of this attempt.
  std::function<QJsonObject(const std::optional<QString>& password)> work;
  // A password the user typed (before the attempt that uses it).
  std::function<void(const QString& password)> passwordTyped;
  // On the main thread, once: the last answer and what it came to. A password prompt the user
  // cancelled ends as cancelled.
  std::function<void(const QJsonObject& answer, Outcome outcome)> finished;
};

// Where the progress stands: hundredths of a percent (-1 while unknown) and the line to show.
struct ProgressReading {
  int hundredths = -1;
  QString line;  // "42%  ·  85.0 MB/s  ·  剩余约 12 秒", "3/10" for files only, empty while unknown
  QString current;
};

class OperationRunner : public QObject {
  Q_OBJECT
 public:
  explicit OperationRunner(Queries* queries, QObject* parent = nullptr);

  // False (and nothing runs) when another operation is running.
  bool start(Operation operation);
  void cancel();
  bool running() const { return current != nullptr; }
  // A cancellable operation runs (the engine's progress and cancel flag are in use).
  bool engineBusy() const { return current && current->cancellable; }
  bool cancelling() const { return cancelRequested; }
  // Reads the engine's progress now (the timer does so every 0.15 s).
  void poll();
  void stopPolling();
  QTimer* pollTimer() const { return timer; }

 signals:
  void started(const QString& title, bool cancellable);
  void progressed(const ProgressReading& reading);
  // The operation is over; finished follows, then settled.
  void ended();
  void settled();

 private:
  void launch(const std::optional<QString>& password, int asked);
  void startPolling();

  Queries* queries;
  std::shared_ptr<Operation> current;
  QPointer<QTimer> timer;
  ProgressMeter meter;
  bool cancelRequested = false;
};
