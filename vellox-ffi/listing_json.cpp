#include "listing_json.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "charset.h"

namespace vellox::ffi {

namespace {

void put_uint(std::string& out, uint64_t v) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.append(buf, end);
}

void put_int(std::string& out, int64_t v) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.append(buf, end);
}

// A JSON string: quotation mark and reverse solidus escaped, \b \t \n \f \r, other controls as
// \u00xx in lower-case hex, everything else raw. Invalid UTF-8 (which engines should never hand
// over) takes the general serialiser's replacement path so both writers agree.
void put_string(std::string& out, std::string_view s) {
  if (!is_valid_utf8(s)) {
    out += nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  size_t run = 0;  // start of the pending stretch that needs no escaping
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void put_bool(std::string& out, bool b) { out += b ? "true" : "false"; }

void put_entry(std::string& out, const Entry& e) {
  out += "{\"attrs\":";
  put_string(out, e.attrs);
  out += ",\"compressed\":";
  put_uint(out, e.compressed);
  out += ",\"crc\":";
  if (e.crc)
    put_uint(out, *e.crc);
  else
    out += "null";
  out += ",\"encrypted\":";
  put_bool(out, e.encrypted);
  out += ",\"index\":";
  put_uint(out, e.index);
  out += ",\"is_dir\":";
  put_bool(out, e.is_dir);
  out += ",\"modified\":";
  put_int(out, e.modified);
  out += ",\"name\":";
  put_string(out, e.name);
  out += ",\"path\":";
  put_string(out, e.path);
  out += ",\"size\":";
  put_uint(out, e.size);
  out += '}';
}

}  // namespace

std::string listing_answer(const ArchiveInfo& info) {
  std::string out;
  size_t guess = 160;
  for (const Entry& e : info.entries) guess += 150 + e.path.size() + e.name.size();
  out.reserve(guess);
  out += "{\"encrypted\":";
  put_bool(out, info.encrypted);
  out += ",\"entries\":[";
  for (size_t i = 0; i < info.entries.size(); ++i) {
    if (i) out += ',';
    put_entry(out, info.entries[i]);
  }
  out += "],\"format\":";
  put_string(out, format_word(info.format));
  out += ",\"ok\":true,\"path\":";
  put_string(out, info.path);
  out += ",\"total_compressed\":";
  put_uint(out, info.total_compressed);
  out += ",\"total_size\":";
  put_uint(out, info.total_size);
  out += '}';
  return out;
}

}  // namespace vellox::ffi
