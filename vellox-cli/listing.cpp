/*
 * Prints the vx list table from the engine's JSON, either batch by batch as entries arrive or from
 * one whole answer, using simdjson's on-demand parser so entries are read in place rather than
 * built into a document tree. Each entry object is read into an EntryRow and handed to a
 * ListingPrinter, which formats it into a buffer written to standard output once it holds at least
 * 1 MiB. The whole answer's other members are converted to nlohmann values and returned, and
 * ListingPrinter::finish turns them, with the counted files and folders, into the closing summary
 * row.
 */
#include "listing.h"

#include <malloc.h>
#include <simdjson.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "text_format.h"

namespace vx {
namespace {

uint64_t u64(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
}

std::string str(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

constexpr size_t kNumber = 14, kTime = 16, kAttrs = 4;
constexpr size_t kFlushAt = 1 << 20;

void append_row(std::string& out, const std::string& size, const std::string& packed, const std::string& time,
                const std::string& attrs, const std::string& path) {
  out += pad_left(size, kNumber);
  out += "  ";
  out += pad_left(packed, kNumber);
  out += "  ";
  out += pad_right(time, kTime);
  out += "  ";
  out += pad_right(attrs, kAttrs);
  out += "  ";
  out += path;
  out += '\n';
}

// 76 dashes: both number columns, time and attributes (28+16+4), the four two-space gaps (8), and
// 20 more under the path.
std::string rule() { return std::string(kNumber * 2 + kTime + kAttrs + 8 + 20, '-') + "\n"; }

// Reads one entry object of "entries" into `row`; members the table does not show are passed over.
simdjson::error_code read_entry(simdjson::ondemand::object entry, EntryRow& row) {
  // Members whose key matches no branch are left unconsumed and the iterator skips them; a known
  // member of the wrong type, such as a string "size", fails the whole scan.
  for (auto field : entry) {
    std::string_view key;
    if (auto err = field.unescaped_key().get(key)) return err;
    auto value = field.value();
    simdjson::error_code err = simdjson::SUCCESS;
    if (key == "path" || key == "attrs") {
      std::string_view text;
      err = value.get_string().get(text);
      // The view points into the parser's own string buffer, so it is copied into the row before
      // the next field is read.
      if (!err) (key == "path" ? row.path : row.attrs).assign(text);
    } else if (key == "size") {
      err = value.get_uint64().get(row.size);
    } else if (key == "compressed") {
      err = value.get_uint64().get(row.compressed);
    } else if (key == "modified") {
      err = value.get_int64().get(row.modified);
    } else if (key == "is_dir") {
      err = value.get_bool().get(row.is_dir);
    } else if (key == "encrypted") {
      err = value.get_bool().get(row.encrypted);
    }
    if (err) return err;
  }
  return simdjson::SUCCESS;
}

simdjson::error_code read_entries(simdjson::ondemand::array entries, ListingPrinter* rows) {
  EntryRow row;
  for (auto element : entries) {
    simdjson::ondemand::object entry;
    if (auto err = element.get_object().get(entry)) return err;
    // Reset for each element so a member absent from one entry does not keep the previous entry's
    // value.
    row = EntryRow{};
    if (auto err = read_entry(entry, row)) return err;
    // With no printer the entries are still parsed, and so checked, but not printed.
    if (rows) rows->row(row);
  }
  return simdjson::SUCCESS;
}

simdjson::error_code read_answer(simdjson::ondemand::document& doc, ListingPrinter* rows, Json& top) {
  simdjson::ondemand::object object;
  if (auto err = doc.get_object().get(object)) return err;
  top = Json::object();
  for (auto field : object) {
    std::string_view key;
    if (auto err = field.unescaped_key().get(key)) return err;
    // The on-demand parser reads forward only, so "entries" is consumed where it stands and may
    // come anywhere among the members.
    if (key == "entries") {
      simdjson::ondemand::array entries;
      if (auto err = field.value().get_array().get(entries)) return err;
      if (auto err = read_entries(entries, rows)) return err;
      continue;
    }
    // The few other members are small: they keep their general form for the caller.
    simdjson::ondemand::value member;
    if (auto err = field.value().get(member)) return err;
    std::string_view raw;
    if (auto err = simdjson::to_json_string(member).get(raw)) return err;
    Json value = Json::parse(raw, nullptr, /*allow_exceptions=*/false);
    // A member that simdjson accepted but nlohmann cannot re-parse is reported through TAPE_ERROR
    // as a general failure.
    if (value.is_discarded()) return simdjson::TAPE_ERROR;
    top[std::string(key)] = std::move(value);
  }
  return simdjson::SUCCESS;
}

}  // namespace

ListingPrinter::ListingPrinter() { buffer_.reserve(kFlushAt + 4096); }

// Rows still buffered reach standard output even when finish is never called.
ListingPrinter::~ListingPrinter() { flush(); }

void ListingPrinter::flush() {
  if (!buffer_.empty()) std::fwrite(buffer_.data(), 1, buffer_.size(), stdout);
  buffer_.clear();
}

void ListingPrinter::row(const EntryRow& e) {
  if (!header_written_) {
    append_row(buffer_, "大小", "压缩后", "修改时间", "属性", "路径");
    buffer_ += rule();
    header_written_ = true;
  }
  (e.is_dir ? dirs_ : files_)++;
  std::string attrs = e.attrs;
  // An encrypted entry gets "*" after its attributes, so "A" becomes "A*"; folders get a trailing
  // "/" on the path.
  if (e.encrypted) attrs += "*";
  append_row(buffer_, std::to_string(e.size), std::to_string(e.compressed), fmt_time(e.modified), attrs,
             terminal_safe(e.is_dir ? e.path + "/" : e.path));
  // Written in large pieces: a write per line would dominate long listings.
  if (buffer_.size() >= kFlushAt) flush();
}

void ListingPrinter::finish(const Json& top) {
  // With no entries the header is still written, so an empty listing shows the header, two rules
  // and the summary.
  if (!header_written_) {
    append_row(buffer_, "大小", "压缩后", "修改时间", "属性", "路径");
    buffer_ += rule();
    header_written_ = true;
  }
  buffer_ += rule();
  uint64_t total = u64(top, "total_size"), packed = u64(top, "total_compressed");
  std::string summary = "共 " + std::to_string(files_) + " 个文件，" + std::to_string(dirs_) + " 个文件夹（" +
                        fmt_size(total) + " → " + fmt_size(packed) + "） · " + str(top, "format");
  if (flag(top, "encrypted")) summary += " · 已加密";
  // Names read in a legacy code page say which: a wrong guess is then one --charset away.
  if (std::string charset = str(top, "charset"); !charset.empty() && charset != "utf8")
    summary += " · 文件名编码 " + charset;
  // The totals go in the two size columns, time and attributes stay blank, and the summary text
  // takes the path column.
  append_row(buffer_, std::to_string(total), std::to_string(packed), "", "", summary);
  flush();
}

Json scan_list_answer(const char* text, size_t length, ListingPrinter* rows) {
  // The parser reads whole blocks past the end of the text. A large answer's block usually has that
  // room already; otherwise, and for every short answer (the library's fixed out-of-memory answers
  // are no heap blocks, so their usable size must not be asked), the text is copied into a padded one.
  simdjson::padded_string copy;
  // copy is declared first so it outlives the view that may point into it.
  simdjson::padded_string_view view;
  if (length >= 4096 && malloc_usable_size(const_cast<char*>(text)) >= length + simdjson::SIMDJSON_PADDING) {
    view = simdjson::padded_string_view(text, length, length + simdjson::SIMDJSON_PADDING);
  } else {
    copy = simdjson::padded_string(text, length);
    view = copy;
  }
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc;
  Json top;
  // Entries already handed to rows stay printed when a later error makes the result a discarded
  // value.
  if (parser.iterate(view).get(doc) || read_answer(doc, rows, top)) return Json(Json::value_t::discarded);
  return top;
}

bool scan_entry_batch(const char* text, ListingPrinter& rows) {
  // A batch is only valid during the callback and its allocation is not known, so it is always
  // copied into a padded string; the text must be NUL-terminated for strlen.
  simdjson::padded_string copy(text, std::strlen(text));
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc;
  simdjson::ondemand::array entries;
  return !parser.iterate(copy).get(doc) && !doc.get_array().get(entries) && !read_entries(entries, &rows);
}

}  // namespace vx
