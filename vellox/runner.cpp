// The operation runner: one long engine call at a time on a worker thread, progress pulled from
// the engine every 0.15 s, a cancel button that asks the engine to stop.
#include <QProgressBar>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>

#include "json_read.h"
#include "main_controller.h"
#include "vx_bridge.h"
#include "widgets.h"

void MainController::runOperation(const QString& title, std::function<QJsonObject()> work,
                                  std::function<void(const QJsonObject&)> done) {
  if (busy) {
    done(QJsonObject{{"ok", false}, {"message", QStringLiteral("已有任务在进行中")}});
    return;
  }
  setBusy(true, title);
  // The controller lives as long as the application; the guard only matters to tests.
  QPointer<MainController> self(this);
  QThreadPool::globalInstance()->start([self, work = std::move(work), done = std::move(done)]() mutable {
    QJsonObject answer = work();
    if (!self) return;
    QMetaObject::invokeMethod(
        self.data(),
        [self, answer, done = std::move(done)] {
          if (!self) return;
          self->stopPolling();
          self->endBusy();
          done(answer);
          emit self->idle();
        },
        Qt::QueuedConnection);
  });
  if (pollTimer) pollTimer->deleteLater();
  pollTimer = new QTimer(this);
  pollTimer->setInterval(150);
  connect(pollTimer, &QTimer::timeout, this, [this, title] { pollTick(title); });
  pollTimer->start();
}

void MainController::pollTick(const QString& title) {
  if (!busy) return;
  const QJsonObject snapshot = Vx::progress();
  const qint64 bytesTotal = J::integer(snapshot, "bytes_total").value_or(0);
  const double bytesDone = double(J::integer(snapshot, "bytes_done").value_or(0));
  const qint64 filesTotal = J::integer(snapshot, "files_total").value_or(0);
  const qint64 filesDone = J::integer(snapshot, "files_done").value_or(0);
  const QString current = J::str(snapshot, "current");
  if (bytesTotal >= 1) {
    // The bar keeps hundredths of a percent; the line shows whole percents read back from it.
    progress->setRange(0, 10000);
    progress->setValue(int(qBound(0.0, bytesDone / double(bytesTotal) * 100.0, 100.0) * 100.0));
    const int percent = progress->value() / 100;
    QString line = title + u' ' + QString::number(percent) + u'%';
    if (!current.isEmpty()) line += QStringLiteral(" · ") + current;
    setStatus(line);
  } else if (filesTotal >= 1) {
    progress->setRange(0, 10000);
    progress->setValue(int(qBound(0.0, double(filesDone) / double(filesTotal) * 100.0, 100.0) * 100.0));
    setStatus(title + u' ' + QString::number(filesDone) + u'/' + QString::number(filesTotal));
  }
}

void MainController::cancelOperation() {
  Vx::cancel();
  setStatus(QStringLiteral("正在取消…"));
  cancelButton->setEnabled(false);
}

void MainController::stopPolling() {
  if (!pollTimer) return;
  pollTimer->stop();
  pollTimer->deleteLater();
  pollTimer = nullptr;
}
