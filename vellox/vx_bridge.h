// Vx: the application's only door to libvellox. Every operation blocks its caller, copies and
// releases the engine's answer exactly once, and turns every failure on this side of the boundary
// into an answer object shaped like the engine's own errors, so callers handle both alike.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

namespace Vx {

// The ten entry points. The real library is used unless a test installs a stand-in.
struct Engine {
  char* (*probe)(const char* path);
  char* (*list)(const char* request);
  char* (*test)(const char* request);
  char* (*extract)(const char* request);
  char* (*extractEntry)(const char* path, uint64_t index, const char* dest, const char* password,
                        const char* charset);
  char* (*create)(const char* request);
  char* (*update)(const char* request);
  char* (*progress)();
  void (*cancel)();
  void (*release)(char* text);
  char* (*keepBothName)(const char* name, uint32_t number);
};

const Engine& realEngine();
// Not synchronised: install before any operation runs (tests only).
void setEngine(const Engine& engine);

QJsonObject errObj(const QString& message);

QJsonObject list(const QString& path, const std::optional<QString>& password, const QString& charset);
// Bytes of room behind every answer text handed to a reader, readable though not set, for parsers that
// read whole blocks.
constexpr qsizetype kTextRoom = 64;
// Turns an answer text into the answer object, or nothing when the text is no JSON object (the call
// then answers "bad-json:" and the start of the text, as every call does). The text may be the
// library's own block, valid only during the call: whatever outlives it is copied.
using AnswerReader = std::function<std::optional<QJsonObject>(const QByteArray& text)>;
// The listing with a reader of the caller's own, which may take the entries out of the text.
QJsonObject list(const QString& path, const std::optional<QString>& password, const QString& charset,
                 const AnswerReader& read);
// The general reader of every answer.
std::optional<QJsonObject> parseAnswer(const QByteArray& bytes);
QJsonObject test(const QString& path, const std::optional<QString>& password, const QString& charset);
QJsonObject extract(const QString& path, const QString& dest, const std::optional<QList<qint64>>& entries,
                    const std::optional<QString>& password, const QString& charset, const QString& overwrite);
QJsonObject create(const QString& dest, const QStringList& sources, const QString& format, int level,
                   const std::optional<QString>& password, const std::optional<qint64>& volume,
                   const QString& charset, bool encryptNames = true);
// Changes an archive in place: files added under folder ("" for the top), entries deleted by index,
// entries renamed by index to a new path. overwrite says what becomes of an added file whose path a
// stored file has ("overwrite", "skip", "rename"); without it the engine changes nothing and answers
// "exists" naming them.
struct Rename {
  qint64 index;
  QString name;
};
QJsonObject update(const QString& path, const std::optional<QString>& password, const QString& charset,
                   const QStringList& add, const QString& folder, const QList<qint64>& remove,
                   const QList<Rename>& rename, const QString& overwrite = QString());
QJsonObject probe(const QString& path);
QJsonObject extractEntry(const QString& path, qint64 index, const QString& destDir,
                         const std::optional<QString>& password, const QString& charset);
// The engine's keep-both name number `number` for a file name ("report (1).pdf"); nothing past the
// last number its "rename" policy tries, so a caller trying them in order stops where it stops.
std::optional<QString> keepBothName(const QString& name, int number);
// The latest progress snapshot, or an empty object; never a bridge error.
QJsonObject progress();
void cancel();

}  // namespace Vx
