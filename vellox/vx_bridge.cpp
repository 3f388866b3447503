#include "vx_bridge.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringDecoder>
#include <malloc.h>

#include <cstring>
#include <utility>

#include "vellox.h"

namespace Vx {
namespace {

const Engine kReal{vx_probe,  vx_list,     vx_test,   vx_extract, vx_extract_entry, vx_create,
                   vx_update, vx_progress, vx_cancel, vx_free,    vx_keep_both_name};
const Engine* current = &kReal;
Engine installed;

// A C string for the engine; absent when the text holds an unpaired surrogate (it has no UTF-8 form)
// or a NUL, which would silently cut the text short.
std::optional<QByteArray> cString(const QString& text) {
  if (!QStringView(text).isValidUtf16() || text.contains(QChar(u'\0'))) return std::nullopt;
  return text.toUtf8();
}

// Copies the engine's text and hands the buffer back at once, before anything can fail. The copy
// keeps kTextRoom bytes of room behind the text.
QByteArray take(char* raw) {
  const qsizetype length = qsizetype(std::strlen(raw));
  QByteArray bytes;
  bytes.reserve(length + kTextRoom);
  bytes.append(raw, length);
  current->release(raw);
  return bytes;
}

// An answer text as a reader sees it. A listing runs to tens of megabytes; the library's block is read where it is
// when it has the room behind the text (blocks from malloc and realloc mostly have), and handed back whatever
// happens. Small texts, and every text of a stand-in engine, are copied as take() does: the library's fixed
// out-of-memory answers are no blocks of its heap.
class AnswerText {
 public:
  explicit AnswerText(char* block) : raw(block) {
    const size_t length = std::strlen(raw);
    if (current == &kReal && length >= 4096 && malloc_usable_size(raw) >= length + size_t(kTextRoom)) {
      view = QByteArray::fromRawData(raw, qsizetype(length));
    } else {
      copy = take(std::exchange(raw, nullptr));
      view = QByteArray::fromRawData(copy.constData(), copy.size());
    }
  }
  ~AnswerText() {
    if (raw) current->release(raw);
  }
  AnswerText(const AnswerText&) = delete;
  AnswerText& operator=(const AnswerText&) = delete;
  const QByteArray& text() const { return view; }

 private:
  char* raw;
  QByteArray copy;
  QByteArray view;  // no copy: the raw block or the copy
};

// The first n characters, counted in code points so a surrogate pair is never split.
QString firstChars(const QString& text, int n) {
  int units = 0;
  for (int chars = 0; chars < n && units < text.size(); ++chars)
    units += (text.at(units).isHighSurrogate() && units + 1 < text.size()) ? 2 : 1;
  return text.left(units);
}

QJsonObject call(const QString& request, char* (*function)(const char*), const AnswerReader& read = parseAnswer) {
  const auto requestBytes = cString(request);
  if (!requestBytes) return errObj(QStringLiteral("bad-utf8"));
  char* raw = function(requestBytes->constData());
  if (!raw) return errObj(QStringLiteral("null-return"));
  const AnswerText answer(raw);
  if (auto object = read(answer.text())) return *object;
  return errObj(QStringLiteral("bad-json:") + firstChars(QString::fromUtf8(answer.text()), 120));
}

QString serialise(const QJsonObject& request) {
  const QByteArray bytes = QJsonDocument(request).toJson(QJsonDocument::Compact);
  QStringDecoder decode(QStringDecoder::Utf8);
  QString text = decode(bytes);
  return decode.hasError() ? QStringLiteral("{}") : text;
}

QJsonValue orNull(const std::optional<QString>& value) {
  return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonObject readRequest(const QString& path, const std::optional<QString>& password, const QString& charset,
                        char* (*function)(const char*), const AnswerReader& read = parseAnswer) {
  // "details": listings name each entry's method and the archive's comment for the window.
  QJsonObject request{{"path", path}, {"charset", charset}, {"details", true}};
  request.insert("password", orNull(password));
  return call(serialise(request), function, read);
}

}  // namespace

// A listing of a large archive runs to tens of megabytes, so valid UTF-8 is parsed as it stands,
// without a detour through UTF-16.
std::optional<QJsonObject> parseAnswer(const QByteArray& bytes) {
  if (!QByteArrayView(bytes).isValidUtf8()) return std::nullopt;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  return doc.object();
}

const Engine& realEngine() { return kReal; }

void setEngine(const Engine& engine) {
  installed = engine;
  current = &installed;
}

QJsonObject errObj(const QString& message) {
  return QJsonObject{{"ok", false}, {"code", QStringLiteral("ffi")}, {"message", message}};
}

QJsonObject list(const QString& path, const std::optional<QString>& password, const QString& charset) {
  return readRequest(path, password, charset, current->list);
}

QJsonObject list(const QString& path, const std::optional<QString>& password, const QString& charset,
                 const AnswerReader& read) {
  return readRequest(path, password, charset, current->list, read);
}

QJsonObject test(const QString& path, const std::optional<QString>& password, const QString& charset) {
  return readRequest(path, password, charset, current->test);
}

QJsonObject extract(const QString& path, const QString& dest, const std::optional<QList<qint64>>& entries,
                    const std::optional<QString>& password, const QString& charset, const QString& overwrite) {
  QJsonObject request{{"path", path}, {"dest", dest}, {"charset", charset}, {"overwrite", overwrite}};
  request.insert("password", orNull(password));
  if (entries) {
    QJsonArray indices;
    for (qint64 index : *entries) indices.append(index);
    request.insert("entries", indices);
  } else {
    request.insert("entries", QJsonValue(QJsonValue::Null));
  }
  return call(serialise(request), current->extract);
}

QJsonObject create(const QString& dest, const QStringList& sources, const QString& format, int level,
                   const std::optional<QString>& password, const std::optional<qint64>& volume,
                   const QString& charset, bool encryptNames) {
  QJsonObject request{{"dest", dest},
                      {"sources", QJsonArray::fromStringList(sources)},
                      {"format", format},
                      {"level", level},
                      {"charset", charset},
                      {"encrypt_names", encryptNames}};
  request.insert("password", orNull(password));
  request.insert("volume", volume ? QJsonValue(*volume) : QJsonValue(QJsonValue::Null));
  return call(serialise(request), current->create);
}

QJsonObject update(const QString& path, const std::optional<QString>& password, const QString& charset,
                   const QStringList& add, const QString& folder, const QList<qint64>& remove,
                   const QList<Rename>& rename, const QString& overwrite) {
  QJsonObject request{{"path", path}, {"charset", charset}};
  if (!overwrite.isEmpty()) request.insert("overwrite", overwrite);
  request.insert("password", orNull(password));
  QJsonArray sources, indices, names;
  for (const QString& source : add) sources.append(QJsonObject{{"source", source}, {"folder", folder}});
  for (qint64 index : remove) indices.append(index);
  for (const Rename& r : rename) names.append(QJsonObject{{"index", r.index}, {"name", r.name}});
  request.insert("add", sources);
  request.insert("delete", indices);
  request.insert("rename", names);
  return call(serialise(request), current->update);
}

namespace {
QJsonObject plainAnswer(char* raw) {
  if (!raw) return errObj(QStringLiteral("null"));
  if (auto object = parseAnswer(take(raw))) return *object;
  return errObj(QStringLiteral("bad-json"));
}
}  // namespace

QJsonObject probe(const QString& path) {
  const auto bytes = cString(path);
  if (!bytes) return errObj(QStringLiteral("null"));
  return plainAnswer(current->probe(bytes->constData()));
}

QJsonObject extractEntry(const QString& path, qint64 index, const QString& destDir,
                         const std::optional<QString>& password, const QString& charset) {
  const auto p = cString(path), d = cString(destDir), w = cString(password.value_or(QString())),
             c = cString(charset);
  if (!p || !d || !w || !c) return errObj(QStringLiteral("null"));
  return plainAnswer(current->extractEntry(p->constData(), static_cast<uint64_t>(index), d->constData(),
                                           w->constData(), c->constData()));
}

std::optional<QString> keepBothName(const QString& name, int number) {
  const auto bytes = cString(name);
  if (!bytes || number < 1) return std::nullopt;
  const QJsonValue made = plainAnswer(current->keepBothName(bytes->constData(), uint32_t(number))).value("name");
  if (!made.isString()) return std::nullopt;
  return made.toString();
}

QJsonObject progress() {
  char* raw = current->progress();
  if (!raw) return {};
  return parseAnswer(take(raw)).value_or(QJsonObject{});
}

void cancel() { current->cancel(); }

}  // namespace Vx
