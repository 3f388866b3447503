#include "listing_read.h"

#include <simdjson.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json_read.h"
#include "vx_bridge.h"

static_assert(ListingRead::kPadding >= simdjson::SIMDJSON_PADDING);
static_assert(Vx::kTextRoom >= ListingRead::kPadding);

namespace ListingRead {
namespace {

using simdjson::error_code;
using simdjson::SUCCESS;
namespace od = simdjson::ondemand;

// The fast reader gives up on anything the general reader might see differently (it is stricter in places: lone
// surrogate escapes, "1." and the like); the caller then reads the text the general way.
constexpr error_code kGiveUp = simdjson::INCORRECT_TYPE;

QString text(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// A number as the general reader keeps it: integers within the signed range as integers, anything else as the double
// Qt's own conversion gives (which also decides what is no number at all).
error_code number(od::value v, QJsonValue& out) {
  const std::string_view raw = v.raw_json_token();
  od::number n;
  if (auto err = v.get_number().get(n)) return err;
  if (n.get_number_type() == od::number_type::signed_integer) {
    out = QJsonValue(qint64(n.get_int64()));
    return SUCCESS;
  }
  const QByteArray token = QByteArray(raw.data(), qsizetype(raw.size())).trimmed();
  bool ok = false;
  const qlonglong whole = token.toLongLong(&ok);
  if (ok) {
    out = QJsonValue(qint64(whole));
    return SUCCESS;
  }
  const double d = token.toDouble(&ok);
  if (!ok) return kGiveUp;
  out = QJsonValue(d);
  return SUCCESS;
}

// Reads a value of any kind, only to find out that it is well formed: the on-demand parser skips what it is not asked
// for without checking it.
error_code check(od::value v, int depth = 0) {
  if (depth > 512) return kGiveUp;
  od::json_type type;
  if (auto err = v.type().get(type)) return err;
  switch (type) {
    case od::json_type::object: {
      od::object o;
      if (auto err = v.get_object().get(o)) return err;
      for (auto field : o) {
        std::string_view key;
        if (auto err = field.unescaped_key().get(key)) return err;
        od::value inner;
        if (auto err = field.value().get(inner)) return err;
        if (auto err = check(inner, depth + 1)) return err;
      }
      return SUCCESS;
    }
    case od::json_type::array: {
      od::array a;
      if (auto err = v.get_array().get(a)) return err;
      for (auto element : a) {
        od::value inner;
        if (auto err = element.get(inner)) return err;
        if (auto err = check(inner, depth + 1)) return err;
      }
      return SUCCESS;
    }
    case od::json_type::number: {
      QJsonValue ignored;
      return number(v, ignored);
    }
    case od::json_type::string: {
      std::string_view s;
      return v.get_string().get(s);
    }
    case od::json_type::boolean: {
      bool b;
      return v.get_bool().get(b);
    }
    case od::json_type::null: {
      bool isNull = false;
      if (auto err = v.is_null().get(isNull)) return err;
      return isNull ? SUCCESS : kGiveUp;
    }
  }
  return kGiveUp;
}

// One member of an entry, as the general reader would see it: a string, a boolean, a number, or anything else (which
// every field treats as mistyped). Each occurrence of a key replaces the last, as the general reader keeps the last of
// duplicate keys.
struct Member {
  enum Kind { other, string, boolean, number } kind = other;
  std::string_view s;
  bool b = false;
  QJsonValue n;
};

error_code member(od::value v, Member& m) {
  od::json_type type;
  if (auto err = v.type().get(type)) return err;
  m = Member{};
  switch (type) {
    case od::json_type::string:
      m.kind = Member::string;
      return v.get_string().get(m.s);
    case od::json_type::boolean:
      m.kind = Member::boolean;
      return v.get_bool().get(m.b);
    case od::json_type::number:
      m.kind = Member::number;
      return number(v, m.n);
    default:
      return check(v);
  }
}

// Texts that many entries repeat, attributes above all, are made once and shared by all of them.
class Interned {
 public:
  QString get(std::string_view s) {
    for (const auto& [bytes, shared] : seen)
      if (bytes == s) return shared;
    QString made = text(s);
    if (seen.size() < kKept) seen.emplace_back(std::string(s), made);
    return made;
  }

 private:
  static constexpr size_t kKept = 32;  // distinct values worth a look; the rest are made one by one
  std::vector<std::pair<std::string, QString>> seen;
};

// A string member: absent (or mistyped, which reads the same) or its text, still in the parser's buffer.
struct Text {
  bool present = false;
  std::string_view s;
  void take(const Member& m) {
    present = m.kind == Member::string;
    s = present ? m.s : std::string_view();
  }
};

// UTF-16 units of valid UTF-8: one per character, two for those beyond the basic plane.
qsizetype utf16Length(std::string_view s) {
  qsizetype units = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  return units;
}

// The fields of one entry object, read as parseEntries reads them; `keep` is false for an object without an integer
// index, which the list leaves out.
error_code readEntry(od::object o, Entry& e, bool& keep, Interned& interned) {
  QJsonValue index, modified, size, compressed, crc;
  bool isDir = false, encrypted = false;
  Text path, name, attrs, method;
  Member m;
  for (auto field : o) {
    std::string_view key;
    if (auto err = field.unescaped_key().get(key)) return err;
    od::value v;
    if (auto err = field.value().get(v)) return err;
    if (auto err = member(v, m)) return err;
    const QJsonValue n = m.kind == Member::number ? m.n : QJsonValue();
    const bool b = m.kind == Member::boolean && m.b;
    if (key == "index") index = n;
    else if (key == "path") path.take(m);
    else if (key == "name") name.take(m);
    else if (key == "attrs") attrs.take(m);
    else if (key == "method") method.take(m);
    else if (key == "is_dir") isDir = b;
    else if (key == "encrypted") encrypted = b;
    else if (key == "modified") modified = n;
    else if (key == "size") size = n;
    else if (key == "compressed") compressed = n;
    else if (key == "crc") crc = n;
  }
  const auto whole = J::integer(index);
  keep = whole.has_value();
  if (!keep) return SUCCESS;
  e.index = *whole;
  if (path.present) e.path = text(path.s);
  // The name is nearly always the end of the path: it then shares the path's text instead of a copy of its own.
  // Valid UTF-8 that ends another ends it on a character boundary, so the UTF-16 texts end alike too.
  if (name.present && !name.s.empty() && path.s.size() >= name.s.size() &&
      path.s.substr(path.s.size() - name.s.size()) == name.s)
    e.name = tailOf(e.path, e.path.size() - utf16Length(name.s));
  else if (name.present)
    e.name = text(name.s);
  if (attrs.present) e.attrs = interned.get(attrs.s);
  // A handful of methods serve a whole archive: one shared text each.
  if (method.present) e.method = interned.get(method.s);
  e.isDir = isDir;
  e.encrypted = encrypted;
  e.modified = J::integer(modified).value_or(0);
  e.size = J::unsignedOr0(size);
  e.compressed = J::unsignedOr0(compressed);
  e.crc = J::integer(crc).value_or(-1);
  return SUCCESS;
}

error_code readEntries(od::value v, QList<Entry>& entries) {
  entries.clear();
  od::json_type type;
  if (auto err = v.type().get(type)) return err;
  if (type != od::json_type::array) return check(v);
  od::array items;
  if (auto err = v.get_array().get(items)) return err;
  Interned interned;
  for (auto element : items) {
    od::value item;
    if (auto err = element.get(item)) return err;
    if (auto err = item.type().get(type)) return err;
    // Anything but an object has no index and is left out.
    if (type != od::json_type::object) {
      if (auto err = check(item)) return err;
      continue;
    }
    od::object o;
    if (auto err = item.get_object().get(o)) return err;
    Entry e;
    bool keep = false;
    if (auto err = readEntry(o, e, keep, interned)) return err;
    if (keep) entries.push_back(std::move(e));
  }
  return SUCCESS;
}

// The other members are few and small: they are read by the general reader, one at a time.
error_code readMember(od::value v, std::string_view key, QJsonObject& rest) {
  std::string_view raw;
  if (auto err = simdjson::to_json_string(v).get(raw)) return err;
  QByteArray wrapped;
  wrapped.reserve(qsizetype(raw.size()) + 2);
  wrapped += '[';
  wrapped += QByteArrayView(raw.data(), qsizetype(raw.size()));
  wrapped += ']';
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(wrapped, &error);
  if (error.error != QJsonParseError::NoError || doc.array().size() != 1) return kGiveUp;
  rest.insert(text(key), doc.array().at(0));
  return SUCCESS;
}

error_code readAnswer(const QByteArray& bytes, QList<Entry>& entries, QJsonObject& rest) {
  const simdjson::padded_string_view view(bytes.constData(), size_t(bytes.size()),
                                          size_t(bytes.size()) + simdjson::SIMDJSON_PADDING);
  od::parser parser;
  od::document doc;
  if (auto err = parser.iterate(view).get(doc)) return err;
  od::object object;
  if (auto err = doc.get_object().get(object)) return err;
  for (auto field : object) {
    std::string_view key;
    if (auto err = field.unescaped_key().get(key)) return err;
    od::value v;
    if (auto err = field.value().get(v)) return err;
    if (key == "entries") {
      if (auto err = readEntries(v, entries)) return err;
    } else if (auto err = readMember(v, key, rest)) {
      return err;
    }
  }
  // Anything after the object is an error; the parser answers a location only before the end.
  const char* after = nullptr;
  return doc.current_location().get(after) == SUCCESS ? simdjson::TRAILING_CONTENT : SUCCESS;
}

}  // namespace

std::optional<QJsonObject> readWhole(const QByteArray& text, QList<Entry>& entries) {
  entries.clear();
  auto object = Vx::parseAnswer(text);
  if (!object) return std::nullopt;
  const QJsonValue items = object->value(QLatin1String("entries"));
  if (items.isArray()) entries = parseEntries(items.toArray());
  object->remove(QLatin1String("entries"));
  return object;
}

std::optional<QJsonObject> readStreaming(const QByteArray& text, QList<Entry>& entries) {
  QJsonObject rest;
  if (readAnswer(text, entries, rest)) {
    entries.clear();
    return std::nullopt;
  }
  return rest;
}

std::optional<QJsonObject> read(const QByteArray& text, QList<Entry>& entries) {
  if (auto rest = readStreaming(text, entries)) return rest;
  // Whatever the streaming reader does not take, the general one decides, failures included.
  return readWhole(text, entries);
}

}  // namespace ListingRead
