#include "listing_json.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <nlohmann/json.hpp>

#include "text/charset.h"

namespace vellox::ffi {

ListingText::Buffer::~Buffer() { std::free(data); }

void ListingText::Buffer::append(const char* p, size_t n) {
  if (size + n + 1 > room) {
    // realloc moves large blocks by remapping pages, so growing never holds two copies.
    size_t want = std::max(room + room / 2, size + n + 1 + 4096);
    char* grown = static_cast<char*>(std::realloc(data, want));
    if (!grown) throw std::bad_alloc();
    data = grown;
    room = want;
  }
  std::memcpy(data + size, p, n);
  size += n;
}

namespace {

using Out = ListingText::Buffer;

void put_uint(Out& out, uint64_t v) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.append(buf, static_cast<size_t>(end - buf));
}

void put_int(Out& out, int64_t v) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.append(buf, static_cast<size_t>(end - buf));
}

// A JSON string: quotation mark and reverse solidus escaped, \b \t \n \f \r, other controls as
// \u00xx in lower-case hex, everything else raw. Invalid UTF-8 (which engines should never hand
// over) takes the general serialiser's replacement path so both writers agree.
void put_string(Out& out, std::string_view s) {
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

void put_bool(Out& out, bool b) { out += b ? "true" : "false"; }

void put_entry(Out& out, const Entry& e) {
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

// "encrypted" is the first member but is known only at the end: the text starts as if it were
// false and is moved by one byte if it turns out true.
constexpr std::string_view kStart = "{\"encrypted\":false,\"entries\":[";

ListingText::ListingText() { out_ += kStart; }

void ListingText::add(const Entry& e) {
  if (entries_++) out_ += ',';
  put_entry(out_, e);
}

char* ListingText::finish(const ArchiveInfo& info) {
  for (const Entry& e : info.entries) add(e);
  out_ += "],\"format\":";
  put_string(out_, format_word(info.format));
  out_ += ",\"ok\":true,\"path\":";
  put_string(out_, info.path);
  out_ += ",\"total_compressed\":";
  put_uint(out_, info.total_compressed);
  out_ += ",\"total_size\":";
  put_uint(out_, info.total_size);
  out_ += '}';
  if (info.encrypted) {
    constexpr std::string_view kTrue = "{\"encrypted\":true,";
    std::memmove(out_.data + kTrue.size(), out_.data + kTrue.size() + 1, out_.size - kTrue.size() - 1);
    std::memcpy(out_.data, kTrue.data(), kTrue.size());
    --out_.size;
  }
  // "charset" sorts before everything else but is known only now: the text moves up for it.
  Out head;
  head += "\"charset\":";
  put_string(head, charset_word(info.charset));
  head += ',';
  const size_t body = out_.size - 1;  // after the opening brace
  out_.append(head.data, head.size);
  std::memmove(out_.data + 1 + head.size, out_.data + 1, body);
  std::memcpy(out_.data + 1, head.data, head.size);
  out_.data[out_.size] = '\0';
  char* text = out_.data;
  out_.data = nullptr;
  return text;
}

void EntryBatch::add(const Entry& e) {
  out_ += entries_++ ? ',' : '[';
  put_entry(out_, e);
}

const char* EntryBatch::take() {
  if (!entries_) out_ += '[';
  out_ += ']';
  out_.data[out_.size] = '\0';
  out_.size = 0;
  entries_ = 0;
  return out_.data;
}

std::string listing_answer(const ArchiveInfo& info) {
  ListingText text;
  char* done = text.finish(info);
  std::string out(done);
  std::free(done);
  return out;
}

}  // namespace vellox::ffi
