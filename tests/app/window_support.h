// Shared set-up for tests that drive the main window over the fake engine.
#pragma once

#include <QFileDialog>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QTableView>
#include <QToolButton>
#include <QTreeView>
#include <QWidgetAction>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>
#include <memory>

#include "fake_engine.h"
#include "drop_view.h"
#include "main_controller.h"
#include "views.h"
#include "ui_helpers.h"

namespace support {

struct Alert {
  QString title, message;
};

inline QList<Alert>& alerts() {
  static QList<Alert> list;
  return list;
}

inline void isolateSettings(const QString& dir, const char* app) {
  QSettings::setDefaultFormat(QSettings::IniFormat);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir);
  QCoreApplication::setOrganizationName("vellox-test");
  QCoreApplication::setApplicationName(app);
  UI::setAlertSink([](const QString& t, const QString& m) { alerts().push_back({t, m}); });
}

// A listing answer with one entry per path; a trailing "/" marks a folder record.
inline QByteArray listing(const QStringList& paths, const QString& format = "zip", qint64 total = -1,
                          bool encrypted = false) {
  QJsonArray entries;
  qint64 sum = 0;
  for (int i = 0; i < paths.size(); ++i) {
    const bool dir = paths[i].endsWith('/');
    const QString path = dir ? paths[i].chopped(1) : paths[i];
    const qint64 size = dir ? 0 : 100 * (i + 1);
    sum += size;
    entries.append(QJsonObject{{"index", i},
                               {"path", path},
                               {"name", path.section('/', -1)},
                               {"is_dir", dir},
                               {"size", size},
                               {"compressed", size / 2},
                               {"modified", 1700000000},
                               {"attrs", dir ? "D" : "A"},
                               {"encrypted", encrypted}});
  }
  QJsonObject answer{{"ok", true}, {"format", format}, {"entries", entries}, {"encrypted", encrypted}};
  if (total >= 0) answer.insert("total_size", total);
  else answer.insert("total_size", sum);
  return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

// The window's parts, found by their object names as a user finds them by sight: the controller
// keeps its widgets to itself. A missing part fails the test where it is asked for.
template <class W>
W* partOf(const MainController& c, const char* name) {
  W* part = c.win->findChild<W*>(QLatin1String(name));
  if (!part) qFatal("the window has no %s", name);
  return part;
}
inline QTableView* tableOf(const MainController& c) { return partOf<QTableView>(c, "table"); }
inline QListView* gridOf(const MainController& c) { return partOf<QListView>(c, "grid"); }
inline QTreeView* outlineOf(const MainController& c) { return partOf<QTreeView>(c, "outline"); }
inline QWidget* pathBarOf(const MainController& c) { return partOf<QWidget>(c, "pathBar"); }
inline QWidget* emptyBoxOf(const MainController& c) { return partOf<QWidget>(c, "emptyBox"); }
inline QLabel* countLabelOf(const MainController& c) { return partOf<QLabel>(c, "countLabel"); }
inline QProgressBar* progressOf(const MainController& c) { return partOf<QProgressBar>(c, "progress"); }
inline QToolButton* cancelButtonOf(const MainController& c) { return partOf<QToolButton>(c, "cancelButton"); }
inline QToolButton* warningsButtonOf(const MainController& c) { return partOf<QToolButton>(c, "warningsButton"); }
// The search field belongs to its toolbar item, which may be off the toolbar.
inline QLineEdit* searchFieldOf(const MainController& c) {
  auto* item = qobject_cast<QWidgetAction*>(c.toolbarAction(MainController::vxSearch));
  auto* field = item ? qobject_cast<QLineEdit*>(item->defaultWidget()) : nullptr;
  if (!field) qFatal("the window has no search field");
  return field;
}
inline DropView* filesBoxOf(const MainController& c) { return partOf<DropView>(c, "filesBox"); }
// The models behind the views.
inline RowsModel* rowsOf(const MainController& c) { return static_cast<RowsModel*>(tableOf(c)->model()); }
inline SidebarModel* sidebarOf(const MainController& c) { return static_cast<SidebarModel*>(outlineOf(c)->model()); }

// Waits for the window to leave its busy state after a load, an operation or a refresh.
inline bool settle(MainController& c, int timeout = 5000) {
  if (!c.isBusy()) return true;
  QSignalSpy spy(&c, &MainController::idle);
  return spy.wait(timeout) || !c.isBusy();
}

inline bool open(MainController& c, const QString& path) {
  c.loadArchive(path);
  return settle(c) && c.session->archive.path == path;
}

inline QStringList shownPaths(const MainController& c) {
  QStringList out;
  for (const Entry& e : c.shown()) out << e.path;
  return out;
}

// A shown window over a freshly installed fake engine, for one test.
inline std::unique_ptr<MainController> openWindow() {
  fake::install();
  alerts().clear();
  auto c = std::make_unique<MainController>();
  c->win->show();
  return c;
}

// Lets a held operation finish and waits for every worker before the window goes, so nothing of
// one test runs on into the next.
inline void closeWindow(std::unique_ptr<MainController>& c) {
  fake::state().holdTest = false;
  settle(*c);
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
  c.reset();
}

// Types path into the name field of the file chooser open over window and presses Enter, as a user
// who knows where things are does.
inline bool typeIntoChooser(QWidget* window, const QString& path) {
  auto* panel = window->findChild<QFileDialog*>();
  if (!panel || !QTest::qWaitFor([panel] { return panel->isVisible(); })) return false;
  auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
  if (!name) return false;
  panel->activateWindow();
  name->setFocus();
  if (!QTest::qWaitFor([name] { return name->hasFocus(); })) return false;
  QTest::keyClicks(name, path);
  QTest::qWait(300);  // the dialog's completion of the typed name runs on its own timers
  QTest::keyClick(name, Qt::Key_Return);
  return QTest::qWaitFor([panel] { return !panel->isVisible(); });
}

}  // namespace support
