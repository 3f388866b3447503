/*
 * Keeps (ms, bytes) readings in a deque trimmed to about the last three seconds and takes speed
 * from the first and last readings. line joins percent, speed and time left. Speed stays 0 until
 * readings span a second or while the byte count goes backwards.
 */
#include "progress_text.h"

#include <cmath>

#include "ui_helpers.h"

namespace {
constexpr qint64 kWindowMs = 3000;  // speed is averaged over this much recent time
constexpr qint64 kFirstEstimateMs = 1000;
}  // namespace

ProgressMeter::ProgressMeter() { clock.start(); }

void ProgressMeter::reset() {
  readings.clear();
  clock.restart();
}

void ProgressMeter::sample(qint64 bytesDone, qint64 atMs) {
  const qint64 now = atMs >= 0 ? atMs : clock.elapsed();
  // Always keeps two readings, and drops the front while the second is already a whole window old.
  // The front is then the last reading at or before the window's start.
  readings.emplace_back(now, bytesDone);
  while (readings.size() > 2 && now - readings[1].first >= kWindowMs) readings.pop_front();
}

double ProgressMeter::bytesPerSecond() const {
  if (readings.size() < 2) return 0;
  const auto& [t0, b0] = readings.front();
  const auto& [t1, b1] = readings.back();
  if (t1 - t0 < kFirstEstimateMs || b1 < b0) return 0;
  return double(b1 - b0) * 1000.0 / double(t1 - t0);
}

QString ProgressMeter::line(int percent, qint64 bytesDone, qint64 bytesTotal) const {
  QString text = QString::number(percent) + u'%';
  const double speed = bytesPerSecond();
  if (speed <= 0) return text;
  text += QStringLiteral("  ·  ") + speedText(speed);
  // Time left is bytes left divided by speed: 850 MB at 85 MB/s gives 10 seconds.
  if (bytesTotal > bytesDone) text += QStringLiteral("  ·  ") + remainingText(double(bytesTotal - bytesDone) / speed);
  return text;
}

QString speedText(double bytesPerSecond) {
  return UI::fmtSize(quint64(std::llround(std::max(0.0, bytesPerSecond)))) + QStringLiteral("/s");
}

QString remainingText(double seconds) {
  const qint64 s = std::max<qint64>(1, std::llround(seconds));
  if (s < 60) return QStringLiteral("剩余约 %1 秒").arg(s);
  // Rounds to the nearest minute: 89 s gives 1 and 90 s gives 2.
  const qint64 minutes = (s + 30) / 60;
  if (minutes < 60) return QStringLiteral("剩余约 %1 分钟").arg(minutes);
  return QStringLiteral("剩余约 %1 小时 %2 分钟").arg(minutes / 60).arg(minutes % 60);
}
