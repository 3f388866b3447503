// Lenient reading of answer objects: a missing or mistyped key takes the caller's default, and
// "missing or of another type" stays distinguishable for integers.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
#include <cmath>
#include <optional>

namespace J {

inline QString str(const QJsonObject& o, const char* key, const QString& fallback = {}) {
  const QJsonValue v = o.value(QLatin1String(key));
  return v.isString() ? v.toString() : fallback;
}

inline bool boolean(const QJsonObject& o, const char* key, bool fallback = false) {
  const QJsonValue v = o.value(QLatin1String(key));
  return v.isBool() ? v.toBool() : fallback;
}

// Success is exactly "ok" being the boolean true.
inline bool ok(const QJsonObject& o) { return boolean(o, "ok"); }

// A signed integer; JSON numbers with a fraction are not integers.
inline std::optional<qint64> integer(const QJsonValue& v) {
  if (!v.isDouble()) return std::nullopt;
  const QVariant raw = v.toVariant();
  if (raw.typeId() == QMetaType::LongLong) return raw.toLongLong();
  const double d = v.toDouble();
  if (d != static_cast<double>(static_cast<qint64>(d)) || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
    return std::nullopt;
  return static_cast<qint64>(d);
}

inline std::optional<qint64> integer(const QJsonObject& o, const char* key) {
  return integer(o.value(QLatin1String(key)));
}

// Unsigned first (values beyond the signed range arrive as whole doubles), then signed; negative
// values never come from the engine and read as 0.
inline quint64 unsignedOr0(const QJsonValue& v) {
  if (auto s = integer(v)) return *s < 0 ? 0 : static_cast<quint64>(*s);
  if (v.isDouble()) {
    // Beyond the signed range the reader keeps a double; the largest sizes round up to 2^64.
    const double d = v.toDouble();
    if (d >= 18446744073709551616.0 && d <= 18446744073709551616.0) return ~quint64(0);
    if (d >= 0 && d < 18446744073709551616.0 && d == std::floor(d)) return static_cast<quint64>(d);
  }
  return 0;
}

inline quint64 unsignedOr0(const QJsonObject& o, const char* key) { return unsignedOr0(o.value(QLatin1String(key))); }

inline QStringList strings(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  QStringList out;
  if (!v.isArray()) return out;
  for (const QJsonValue& item : v.toArray())
    if (item.isString()) out << item.toString();
  return out;
}

}  // namespace J
