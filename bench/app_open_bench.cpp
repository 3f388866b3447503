// Opening a very large archive in the real window: how long the listing takes end to end, how long
// the main thread is ever blocked meanwhile, the memory it takes per entry at its peak, and how long
// one page of scrolling takes afterwards.
// Usage: app_open_bench <archive>   (run by bench/app_open_bench.sh, which also times the peer tools)
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "listing_read.h"
#include "main_controller.h"
#include "vx_bridge.h"
#include "ui_helpers.h"

namespace {

// Largest gap between ticks of a 2 ms timer: how long the event loop was ever unable to run.
struct StallMeter {
  QTimer timer;
  QElapsedTimer clock;
  qint64 last = 0, worst = 0;
  StallMeter() {
    timer.setInterval(2);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      const qint64 now = clock.elapsed();
      worst = std::max(worst, now - last);
      last = now;
    });
  }
  void start() {
    clock.start();
    last = 0;
    worst = 0;
    timer.start();
  }
};

struct FrameStats {
  double avg = 0, max = 0;
};

// Scrolls the view a page at a time and paints each step, as a user dragging the scroll bar sees it.
FrameStats scrollPages(QAbstractItemView* view, int pages) {
  QScrollBar* bar = view->verticalScrollBar();
  const int step = std::max(1, (bar->maximum() - bar->minimum()) / pages);
  FrameStats stats;
  for (int i = 0; i < pages; ++i) {
    QElapsedTimer t;
    t.start();
    bar->setValue(bar->minimum() + i * step);
    view->viewport()->repaint();
    const double ms = t.nsecsElapsed() / 1e6;
    stats.avg += ms;
    stats.max = std::max(stats.max, ms);
  }
  stats.avg /= pages;
  return stats;
}

// A line of /proc/self/status in KiB: VmHWM is the peak resident size so far, VmRSS the present one.
long statusKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(status, line))
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QElapsedTimer launch;  // from the start of the program to the painted list
  launch.start();
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <archive>\n", argv[0]);
    return 2;
  }
  QTemporaryDir settings;
  QSettings::setDefaultFormat(QSettings::IniFormat);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
  QApplication::setOrganizationName("vellox-bench");
  QApplication::setApplicationName("open");
  UI::ensureIconTheme();
  UI::ensureChineseFont();
  UI::setAlertSink([](const QString& title, const QString& message) {
    std::fprintf(stderr, "alert: %s: %s\n", qPrintable(title), qPrintable(message));
  });

  MainController c;
  c.win->resize(1080, 680);
  c.win->show();
  QCoreApplication::processEvents();
  auto* table = c.win->findChild<QTableView*>(QStringLiteral("table"));

  StallMeter stall;
  // Measured first, in a fresh process: the peak over the resident size of the empty window.
  const long baseKiB = statusKiB("VmRSS");
  QElapsedTimer open;
  QSignalSpy idle(&c, &MainController::idle);
  stall.start();
  open.start();
  c.loadArchive(QString::fromLocal8Bit(argv[1]));
  while (c.isBusy()) idle.wait(60000);
  QCoreApplication::processEvents();
  table->viewport()->repaint();
  const double openMs = open.nsecsElapsed() / 1e6;
  const double launchMs = launch.nsecsElapsed() / 1e6;
  const qint64 openStall = stall.worst;
  const long peakKiB = statusKiB("VmHWM") - baseKiB;
  if (!c.session->archive.isOpen()) {
    std::fprintf(stderr, "could not open: %s\n", qPrintable(c.statusText()));
    return 1;
  }

  // The parts of an open, measured alone: the engine's listing, then our model and tree.
  const QString path = QString::fromLocal8Bit(argv[1]);
  QElapsedTimer part;
  part.start();
  Vx::list(path, std::nullopt, QStringLiteral("auto"), [](const QByteArray&) { return QJsonObject(); });
  const double engineMs = part.nsecsElapsed() / 1e6;
  part.restart();
  QList<Entry> entries;
  const QJsonObject answer = Vx::list(path, std::nullopt, QStringLiteral("auto"), [&entries](const QByteArray& text) {
    return ListingRead::read(text, entries);
  });
  const double listMs = part.nsecsElapsed() / 1e6;
  part.restart();
  const auto listing = Listing::fromEntries(answer, std::move(entries));
  const double modelMs = part.nsecsElapsed() / 1e6;

  // The main thread's share of an open: installing a prepared listing.
  part.restart();
  c.adopt(path, answer, listing);
  QCoreApplication::processEvents();
  const double adoptMs = part.nsecsElapsed() / 1e6;

  // Every entry in one list: a search that matches all of them.
  stall.start();
  QElapsedTimer search;
  search.start();
  c.win->findChild<QLineEdit*>(QStringLiteral("searchField"))->setText(QStringLiteral("/"));
  QCoreApplication::processEvents();
  const double searchMs = search.nsecsElapsed() / 1e6;
  const qint64 searchRows = c.shown().size();
  const FrameStats list = scrollPages(table, 200);
  c.setViewMode(true);
  QCoreApplication::processEvents();
  const FrameStats grid = scrollPages(c.win->findChild<QListView*>(QStringLiteral("grid")), 200);
  c.setViewMode(false);

  std::printf("entries                 %lld\n", static_cast<long long>(c.session->archive.listing->entries.size()));
  const double count = std::max<double>(1, c.session->archive.listing->entries.size());
  std::printf("peak memory of the open  %ld KiB, %.0f bytes per entry\n", peakKiB, peakKiB * 1024.0 / count);
  std::printf("engine alone (vx_list)                 %.0f ms\n", engineMs);
  std::printf("engine listing (vx_list + JSON parse)  %.0f ms\n", listMs);
  std::printf("entries, tree and folder index         %.0f ms\n", modelMs);
  std::printf("open (list+tree+show)   %.0f ms\n", openMs);
  std::printf("adopt on the main thread  %.0f ms\n", adoptMs);
  std::printf("longest main-thread stall while opening  %lld ms\n", static_cast<long long>(openStall));
  std::printf("search showing %lld rows  %.0f ms\n", static_cast<long long>(searchRows), searchMs);
  std::printf("list scroll per page    avg %.1f ms, max %.1f ms\n", list.avg, list.max);
  std::printf("grid scroll per page    avg %.1f ms, max %.1f ms\n", grid.avg, grid.max);
  std::printf("launch to painted list  %.0f ms\n", launchMs);
  std::printf("OPEN_MS=%.0f LAUNCH_MS=%.0f STALL_MS=%lld\n", openMs, launchMs, static_cast<long long>(openStall));
  return 0;
}
