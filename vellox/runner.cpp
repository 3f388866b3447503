// The window's side of the operation runner: its progress in the status row, the cancel button,
// the questions asked over the window, and the question a window closing during an operation asks.
#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include "background_work.h"
#include "form_sheet.h"
#include "main_controller.h"
#include "widgets.h"

void MainController::runOperation(const QString& title, std::function<QJsonObject()> work,
                                  std::function<void(const QJsonObject&)> done) {
  Operation op;
  op.title = title;
  op.work = [work = std::move(work)](const std::optional<QString>&) { return work(); };
  op.finished = [done = std::move(done)](const QJsonObject& answer, Outcome) { done(answer); };
  runOperation(std::move(op));
}

void MainController::runOperation(Operation op) {
  if (isBusy() || operations->running()) {
    const QJsonObject refused{{"ok", false}, {"message", QStringLiteral("已有任务在进行中")}};
    if (op.finished) op.finished(refused, Outcome::failed);
    return;
  }
  operations->start(std::move(op));
}

void MainController::connectOperations() {
  connect(operations, &OperationRunner::started, this, [this](const QString& title, bool cancellable) {
    operationTitle = title;
    setBusy(true, title);
    cancelButton->setVisible(cancellable);
  });
  connect(operations, &OperationRunner::progressed, this, [this](const ProgressReading& reading) {
    if (!isBusy() || reading.hundredths < 0) return;
    progress->setRange(0, 10000);
    progress->setValue(reading.hundredths);
    QString line = operationTitle + u' ' + reading.line;
    if (!reading.current.isEmpty()) line += QStringLiteral(" · ") + reading.current;
    setStatus(line);
  });
  connect(operations, &OperationRunner::ended, this, [this] {
    endBusy();
    emit operationEnded();
  });
  // A retry or the listing after a change may have made the window busy again; idle waits for it.
  connect(operations, &OperationRunner::settled, this, [this] {
    if (!isBusy()) emit idle();
  });
}

void MainController::askOverwrite(const QString& message, const QString& names, const QString& overwriteWord,
                                  std::function<void(std::optional<QString>)> answer) {
  if (clashPrompt) {
    answer(clashPrompt(message, names));
    return;
  }
  askClash(win, message, names, overwriteWord, std::move(answer));
}

void MainController::cancelOperation() {
  operations->cancel();
  setStatus(QStringLiteral("正在取消…"));
  cancelButton->setEnabled(false);
}

bool MainController::operationRunning() const { return operations->engineBusy(); }

bool MainController::isEngaged() const {
  if (isBusy() || !FormSheet::aliveSheets().isEmpty()) return true;
  // A question (clash, password, alert) shown over the window.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w != win && qobject_cast<QDialog*>(w) && w->parentWidget() == win) return true;
  return false;
}

bool MainController::confirmClose() {
  if (!operationRunning()) return true;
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
    choice = box.clickedButton() == quit || !operationRunning() ? 1 : 0;
  }
  if (choice == 0) return false;
  if (!operationRunning()) return true;  // it ended while the question was up
  // The engine stops at its next chunk; the worker is waited for so nothing keeps writing after
  // the window is gone, and its partial output is removed by the engine on the way out.
  cancelOperation();
  Background::waitForAll();
  QApplication::processEvents();  // delivers the operation's end to the window
  return true;
}
