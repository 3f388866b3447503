// Speed and time left of a running operation, from the byte counts the engine reports, and the
// progress line that shows them: "42%  ·  85 MB/s  ·  剩余约 12 秒".
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <deque>
#include <utility>

class ProgressMeter {
 public:
  ProgressMeter();
  // One reading of the bytes done; atMs is the time of the reading on a monotonic clock (by
  // default the meter's own, started with it).
  void sample(qint64 bytesDone, qint64 atMs = -1);
  // Bytes per second over the last few seconds; 0 until readings span a second.
  double bytesPerSecond() const;
  // The percent, then speed and time left once they are known.
  QString line(int percent, qint64 bytesDone, qint64 bytesTotal) const;
  void reset();

 private:
  QElapsedTimer clock;
  std::deque<std::pair<qint64, qint64>> readings;  // (ms, bytes done)
};

// "85 MB/s".
QString speedText(double bytesPerSecond);
// "剩余约 12 秒", "剩余约 3 分钟", "剩余约 1 小时 5 分钟".
QString remainingText(double seconds);
