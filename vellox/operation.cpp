/*
 * Runs an Operation's work function on a worker through Background::run, and polls the engine's
 * progress on a timer while a cancellable run is in flight. On the main thread it turns the answer
 * into an Outcome, asking for a password again through Queries before reporting. current holds the
 * running operation: start fills it, and the result handler clears it before ended, finished and
 * settled go out in that order.
 */
#include "operation.h"

#include <QTimer>

#include "background_work.h"
#include "json_read.h"
#include "vx_bridge.h"

Outcome outcomeOf(const QJsonObject& answer) {
  // Order matters here: a successful answer wins over any code, and a cancel flag wins over a
  // password code.
  if (J::ok(answer)) return Outcome::done;
  const QString code = J::str(answer, "code");
  if (J::boolean(answer, "cancelled") || code == u"cancelled") return Outcome::cancelled;
  if (code == u"password_required" || code == u"wrong_password") return Outcome::passwordWanted;
  if (code == u"exists") return Outcome::exists;
  return Outcome::failed;
}

OperationRunner::OperationRunner(Queries* q, QObject* parent) : QObject(parent), queries(q) {}

bool OperationRunner::start(Operation operation) {
  if (running()) return false;
  current = std::make_shared<Operation>(std::move(operation));
  cancelRequested = false;
  meter.reset();
  emit started(current->title, current->cancellable);
  launch(current->password, 0);
  return true;
}

void OperationRunner::launch(const std::optional<QString>& password, int asked) {
  // The callback holds its own shared_ptr, so op stays valid after current is reset below and
  // while finished runs.
  const std::shared_ptr<Operation> op = current;
  Background::run(this, [work = op->work, password] { return work(password); },
                  [this, op, asked](QJsonObject answer) {
                    stopPolling();
                    Outcome outcome = outcomeOf(answer);
                    // Prompts are capped. With kPasswordTries at 3, the answers at asked 0, 1 and
                    // 2 each prompt, and a fourth refusal reaches finished as passwordWanted.
                    if (outcome == Outcome::passwordWanted && !op->archivePath.isEmpty() && !cancelRequested) {
                      if (asked < kPasswordTries) {
                        const bool wrong = J::str(answer, "code") == u"wrong_password";
                        if (const auto typed = queries->askPassword(op->archivePath, wrong)) {
                          if (op->passwordTyped) op->passwordTyped(*typed);
                          launch(typed, asked + 1);
                          return;
                        }
                        outcome = Outcome::cancelled;
                      }
                    }
                    // Clearing current before ended lets listeners and finished see running() as
                    // false, so they can start another operation.
                    current.reset();
                    cancelRequested = false;
                    emit ended();
                    if (op->finished) op->finished(answer, outcome);
                    emit settled();
                  });
  if (op->cancellable) startPolling();
}

void OperationRunner::startPolling() {
  stopPolling();
  timer = new QTimer(this);
  timer->setInterval(150);
  connect(timer, &QTimer::timeout, this, &OperationRunner::poll);
  timer->start();
}

void OperationRunner::stopPolling() {
  if (!timer) return;
  timer->stop();
  timer->deleteLater();
  timer = nullptr;
}

void OperationRunner::poll() {
  // Once cancelled, the bar stands still until the engine has stopped.
  if (cancelRequested) return;
  const QJsonObject snapshot = Vx::progress();
  const qint64 bytesTotal = J::integer(snapshot, "bytes_total").value_or(0);
  const qint64 bytesDone = J::integer(snapshot, "bytes_done").value_or(0);
  const qint64 filesTotal = J::integer(snapshot, "files_total").value_or(0);
  const qint64 filesDone = J::integer(snapshot, "files_done").value_or(0);
  ProgressReading reading;
  if (bytesTotal >= 1) {
    // Bytes take precedence over files. 420 of 1000 gives 42.0 %, stored as 4200 hundredths, and
    // the meter gets the whole 42.
    reading.hundredths = int(qBound(0.0, double(bytesDone) / double(bytesTotal) * 100.0, 100.0) * 100.0);
    meter.sample(bytesDone);
    reading.line = meter.line(reading.hundredths / 100, bytesDone, bytesTotal);
    reading.current = J::str(snapshot, "current");
  } else if (filesTotal >= 1) {
    reading.hundredths = int(qBound(0.0, double(filesDone) / double(filesTotal) * 100.0, 100.0) * 100.0);
    reading.line = QString::number(filesDone) + u'/' + QString::number(filesTotal);
  }
  emit progressed(reading);
}

void OperationRunner::cancel() {
  Vx::cancel();
  // The flag is set only while a cancellable run holds the engine, so a cancel with nothing to
  // stop never freezes the bar.
  if (engineBusy()) cancelRequested = true;
}
