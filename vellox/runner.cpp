// The operation runner: one long engine call at a time on a worker thread, progress pulled from
// the engine every 0.15 s with speed and time left, a cancel button that asks the engine to stop,
// and the question a window closing during an operation asks.
#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include "background_work.h"
#include "form_sheet.h"
#include "json_read.h"
#include "main_controller.h"
#include "progress_text.h"
#include "vx_bridge.h"
#include "widgets.h"

void MainController::runOperation(const QString& title, std::function<QJsonObject()> work,
                                  std::function<void(const QJsonObject&)> done) {
  if (isBusy()) {
    done(QJsonObject{{"ok", false}, {"message", QStringLiteral("已有任务在进行中")}});
    return;
  }
  setBusy(true, title);
  operationRunning = true;
  meter.reset();
  cancelling = false;
  Background::run(this, std::move(work), [this, done = std::move(done)](QJsonObject answer) {
    operationRunning = false;
    cancelling = false;
    stopPolling();
    endBusy();
    emit operationEnded();
    done(answer);
    // A retry or the listing after a change may have made the window busy again; idle waits for it.
    if (!isBusy()) emit idle();
  });
  if (pollTimer) pollTimer->deleteLater();
  pollTimer = new QTimer(this);
  pollTimer->setInterval(150);
  connect(pollTimer, &QTimer::timeout, this, [this, title] { pollTick(title); });
  pollTimer->start();
}

void MainController::pollTick(const QString& title) {
  // Once cancelled, the line says so and the bar stands still until the engine has stopped.
  if (!isBusy() || cancelling) return;
  const QJsonObject snapshot = Vx::progress();
  const qint64 bytesTotal = J::integer(snapshot, "bytes_total").value_or(0);
  const qint64 bytesDone = J::integer(snapshot, "bytes_done").value_or(0);
  const qint64 filesTotal = J::integer(snapshot, "files_total").value_or(0);
  const qint64 filesDone = J::integer(snapshot, "files_done").value_or(0);
  const QString current = J::str(snapshot, "current");
  if (bytesTotal >= 1) {
    // The bar keeps hundredths of a percent; the line shows whole percents read back from it.
    progress->setRange(0, 10000);
    progress->setValue(int(qBound(0.0, double(bytesDone) / double(bytesTotal) * 100.0, 100.0) * 100.0));
    meter.sample(bytesDone);
    QString line = title + u' ' + meter.line(progress->value() / 100, bytesDone, bytesTotal);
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
  if (operationRunning) cancelling = true;
  setStatus(QStringLiteral("正在取消…"));
  cancelButton->setEnabled(false);
}

void MainController::stopPolling() {
  if (!pollTimer) return;
  pollTimer->stop();
  pollTimer->deleteLater();
  pollTimer = nullptr;
}

bool MainController::isEngaged() const {
  if (isBusy() || !FormSheet::aliveSheets().isEmpty()) return true;
  // A question (clash, password, alert) shown over the window.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w != win && qobject_cast<QDialog*>(w) && w->parentWidget() == win) return true;
  return false;
}

bool MainController::confirmClose() {
  if (!operationRunning) return true;
  int choice = 1;
  if (quitPrompt) {
    choice = quitPrompt();
  } else {
    QMessageBox box(win);
    box.setIcon(QMessageBox::Question);
    box.setText(QStringLiteral("有任务正在进行"));
    box.setInformativeText(QStringLiteral("退出会取消正在进行的解压、压缩、修改或校验。"));
    QPushButton* keep = box.addButton(QStringLiteral("继续"), QMessageBox::RejectRole);
    QPushButton* quit = box.addButton(QStringLiteral("取消操作并退出"), QMessageBox::DestructiveRole);
    box.setDefaultButton(keep);
    // An operation that ends while the question is up leaves nothing to ask about: the window closes.
    connect(this, &MainController::operationEnded, &box, [&box] { box.done(QDialog::Accepted); });
    box.exec();
    choice = box.clickedButton() == quit || !operationRunning ? 1 : 0;
  }
  if (choice == 0) return false;
  if (!operationRunning) return true;  // it ended while the question was up
  // The engine stops at its next chunk; the worker is waited for so nothing keeps writing after
  // the window is gone, and its partial output is removed by the engine on the way out.
  cancelOperation();
  Background::waitForAll();
  QApplication::processEvents();  // delivers the operation's end to the window
  return true;
}
