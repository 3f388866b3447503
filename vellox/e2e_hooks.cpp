/*
 * Drives the running program through a scripted end-to-end pass when VELLOX_SCREENSHOT is set.
 * After a delay it waits for the controller to go idle, saves the main window and appends the
 * status text. Then it runs each step that its own environment variable turns on: extracting,
 * creating, positioning a row for an outside drag, grabbing the properties and settings windows,
 * and opening a nested archive. All steps run in a fixed order inside one timer callback, and
 * between steps the event loop is spun by waitIdle and settleUi rather than returning.
 * runEndToEndShellHooks serves the file-manager commands with a repeating progress grab and a
 * delayed sheet confirm.
 */
#include "e2e_hooks.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QLineEdit>
#include <QMainWindow>
#include <QTableView>
#include <QTimer>

#include "app_delegate.h"
#include "create_sheet.h"
#include "extract_sheet.h"
#include "main_controller.h"
#include "preferences.h"
#include "properties_window.h"

namespace {

// Each call adds one line to the file, keeping earlier lines. Nothing happens when
// VELLOX_STATUS_FILE is unset, and a file that cannot be opened is skipped silently.
void appendStatus(const QString& line) {
  const QString file = qEnvironmentVariable("VELLOX_STATUS_FILE");
  if (file.isEmpty()) return;
  QFile out(file);
  if (out.open(QIODevice::Append)) out.write(line.toUtf8() + '\n');
}

// env names the variable that holds the image path. The newest alive sheet is grabbed, and nothing
// happens when the variable is unset or no sheet is alive.
void grabSheet(const QString& env) {
  const QString shot = qEnvironmentVariable(env.toLatin1().constData());
  if (shot.isEmpty() || FormSheet::aliveSheets().isEmpty()) return;
  FormSheet::aliveSheets().last()->win->grab().save(shot);
}

// Spins the event loop while the controller is busy, capped at 30 seconds so a stalled operation
// cannot hang the run; callers carry on after the cap as if idle.
void waitIdle(MainController* c) {
  QElapsedTimer t;
  t.start();
  while (c->isBusy() && t.elapsed() < 30000) QApplication::processEvents(QEventLoop::AllEvents, 50);
}

// Unlike waitIdle this never ends early: it lets layouts, paints and timers catch up for the full
// time before a grab.
void settleUi(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace

void runEndToEndHooks(AppDelegate& delegate) {
  const QString shot = qEnvironmentVariable("VELLOX_SCREENSHOT");
  if (shot.isEmpty()) return;
  const int delay = qEnvironmentVariableIntValue("VELLOX_SCREENSHOT_DELAY_MS");
  // The delay falls back to 1500 ms when unset or not positive. The delegate is the timer's
  // context, so the callback is dropped if the delegate goes first, which keeps the reference
  // capture valid.
  QTimer::singleShot(delay > 0 ? delay : 1500, &delegate, [&delegate, shot] {
    MainController* c = delegate.controller;
    waitIdle(c);
    c->win->grab().save(shot);
    appendStatus(c->statusText());

    const QString extractTo = qEnvironmentVariable("VELLOX_E2E_EXTRACT_TO");
    if (!extractTo.isEmpty()) {
      c->extractAction();
      // value() on index -1 of an empty list yields null, and qobject_cast yields null for any
      // other sheet type, so the block below is skipped in both cases.
      auto* sheet = qobject_cast<ExtractSheet*>(FormSheet::aliveSheets().value(FormSheet::aliveSheets().size() - 1));
      if (sheet) {
        // setText does not emit textEdited, so the hint is refreshed by hand.
        sheet->destField->setText(extractTo);
        sheet->updateHint();
        const QString handOff = qEnvironmentVariable("VELLOX_E2E_HANDOFF");
        if (!handOff.isEmpty()) {
          // What a double-click in a file manager does while the sheet is up.
          QProcess::startDetached(QCoreApplication::applicationFilePath(), {handOff});
          settleUi(2500);
        }
        settleUi(300);
        grabSheet(QStringLiteral("VELLOX_E2E_EXTRACT_SHOT"));
        // Unchecked so the run opens no file manager afterwards.
        sheet->openAfterCheck->setChecked(false);
        sheet->confirm();
        waitIdle(c);
        appendStatus(c->statusText());
        if (!handOff.isEmpty()) {
          settleUi(1500);
          waitIdle(c);
          // Names whichever archive is open now, showing whether the second process's file took
          // over.
          appendStatus(QStringLiteral("handed over: ") + QFileInfo(c->session->archive.path).fileName());
        }
      }
    }
    const QString createFrom = qEnvironmentVariable("VELLOX_E2E_CREATE_FROM");
    const QString createTo = qEnvironmentVariable("VELLOX_E2E_CREATE_TO");
    if (!createFrom.isEmpty() && !createTo.isEmpty()) {
      c->createAction();
      auto* sheet = qobject_cast<CreateSheet*>(FormSheet::aliveSheets().value(FormSheet::aliveSheets().size() - 1));
      if (sheet) {
        // Sources are given as one colon-separated list of paths.
        sheet->setSources(createFrom.split(u':'));
        if (createTo.endsWith(QStringLiteral(".tar.gz"))) sheet->formatPopup->setCurrentIndex(2);
        if (createTo.endsWith(QStringLiteral(".7z"))) sheet->formatPopup->setCurrentIndex(1);
        sheet->outField->setText(createTo);
        settleUi(300);
        grabSheet(QStringLiteral("VELLOX_E2E_CREATE_SHOT"));
        sheet->revealCheck->setChecked(false);
        sheet->confirm();
        waitIdle(c);
        appendStatus(c->statusText());
      }
    }
    const QString dragRow = qEnvironmentVariable("VELLOX_E2E_DRAG_ROW");
    if (!dragRow.isEmpty()) {
      // A drop target outside the program drags a row out with the real pointer: it learns where
      // the row is from this file, and says it is done by making "<file>.done".
      const QString name = qEnvironmentVariable("VELLOX_E2E_DRAG_NAME");
      // Each row whose name matches rewrites the file from scratch, so with duplicate names the
      // last match's position is the one left.
      for (int row = 0; row < c->shown().size(); ++row) {
        if (c->shown()[row].displayName() != name) continue;
        auto* table = c->win->findChild<QTableView*>(QStringLiteral("table"));
        const QRect rect = table->visualRect(table->model()->index(row, 0));
        // The centre of the row's first cell, mapped from viewport to screen coordinates, because
        // the outside tool moves the real pointer.
        const QPoint at = table->viewport()->mapToGlobal(rect.center());
        QFile out(dragRow);
        if (out.open(QIODevice::WriteOnly)) out.write(QByteArray::number(at.x()) + ' ' + QByteArray::number(at.y()) + '\n');
      }
      QElapsedTimer t;
      t.start();
      // Waits up to 40 seconds for the ".done" marker; when none appears the run simply moves on.
      while (!QFileInfo::exists(dragRow + QStringLiteral(".done")) && t.elapsed() < 40000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
      waitIdle(c);
      appendStatus(c->statusText());
    }
    // The properties and settings windows, and an archive opened from inside the open one.
    auto grabWindow = [](QWidget* window, const char* env) {
      settleUi(400);
      window->grab().save(qEnvironmentVariable(env));
      window->close();
    };
    if (qEnvironmentVariableIsSet("VELLOX_E2E_PROPERTIES_SHOT") && c->session->isOpen())
      grabWindow(Properties::show(c->session->archive, c->win), "VELLOX_E2E_PROPERTIES_SHOT");
    if (qEnvironmentVariableIsSet("VELLOX_E2E_PREFERENCES_SHOT"))
      grabWindow(PreferencesDialog::show(c->win), "VELLOX_E2E_PREFERENCES_SHOT");
    const QString nested = qEnvironmentVariable("VELLOX_E2E_NESTED");
    if (!nested.isEmpty()) {
      // Every entry whose path equals the name is opened. With no match nothing opens, but the
      // shot and status are still taken.
      for (const Entry& e : c->session->archive.listing->entries)
        if (e.path == nested) c->openNested(e);
      waitIdle(c);
      settleUi(400);
      c->win->grab().save(qEnvironmentVariable("VELLOX_E2E_NESTED_SHOT"));
      appendStatus(c->statusText());
    }
    if (qEnvironmentVariableIsSet("VELLOX_SCREENSHOT_QUIT")) QApplication::quit();
  });
}

void runEndToEndShellHooks() {
  const QString shot = qEnvironmentVariable("VELLOX_E2E_SHELL_SHOT");
  if (!shot.isEmpty()) {
    // Parented to the application, the timer lives until exit. Each tick overwrites the same
    // image, so the file keeps the last frame taken while the window was visible.
    auto* grabber = new QTimer(qApp);
    grabber->setInterval(300);
    QObject::connect(grabber, &QTimer::timeout, qApp, [shot] {
      for (QWidget* w : QApplication::topLevelWidgets())
        // The last picture taken while the window is up shows the operation under way.
        if (w->objectName() == u"shellProgress" && w->isVisible()) w->grab().save(shot);
    });
    grabber->start();
  }
  if (!qEnvironmentVariableIsSet("VELLOX_E2E_CONFIRM_SHEET")) return;
  // After 800 ms the newest sheet is grabbed, and if it is a creation sheet it is confirmed
  // without revealing the result; any other sheet is left open.
  QTimer::singleShot(800, qApp, [] {
    if (FormSheet::aliveSheets().isEmpty()) return;
    grabSheet(QStringLiteral("VELLOX_E2E_SHEET_SHOT"));
    if (auto* sheet = qobject_cast<CreateSheet*>(FormSheet::aliveSheets().last())) {
      sheet->revealCheck->setChecked(false);
      sheet->confirm();
    }
  });
}
