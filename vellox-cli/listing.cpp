#include "listing.h"

#include <cstdio>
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

std::string rule() { return std::string(kNumber * 2 + kTime + kAttrs + 8 + 20, '-') + "\n"; }

// Builds each value of the answer except the entry array, whose objects are read straight into
// an EntryRow and handed to the printer one at a time. The other values are assembled on a small
// stack of containers, as nlohmann's own DOM parser does.
class Scanner {
 public:
  explicit Scanner(ListingPrinter* rows) : rows_(rows) {}

  bool null() { return value(Json(nullptr)); }
  bool boolean(bool v) {
    if (in_entry()) {
      if (key_ == "is_dir") row_.is_dir = v;
      else if (key_ == "encrypted") row_.encrypted = v;
      return true;
    }
    return value(Json(v));
  }
  bool number_integer(Json::number_integer_t v) {
    if (in_entry()) {
      if (key_ == "modified") row_.modified = v;
      return true;
    }
    return value(Json(v));
  }
  bool number_unsigned(Json::number_unsigned_t v) {
    if (in_entry()) {
      if (key_ == "size") row_.size = v;
      else if (key_ == "compressed") row_.compressed = v;
      else if (key_ == "modified") row_.modified = static_cast<int64_t>(v);
      return true;
    }
    return value(Json(v));
  }
  bool number_float(Json::number_float_t v, const std::string&) { return value(Json(v)); }
  bool string(std::string& v) {
    if (in_entry()) {
      if (key_ == "path") row_.path = std::move(v);
      else if (key_ == "attrs") row_.attrs = std::move(v);
      return true;
    }
    return value(Json(std::move(v)));
  }
  bool binary(Json::binary_t&) { return value(Json(nullptr)); }
  bool key(std::string& k) {
    if (in_entry()) key_ = std::move(k);
    else if (!skipping()) keys_.push_back(std::move(k));
    return true;
  }
  bool start_object(std::size_t) {
    if (entries_depth_ == 1 && !skip_) {  // an entry begins
      row_ = EntryRow{};
      entries_depth_ = 2;
      return true;
    }
    if (in_entries()) return skip_in();
    stack_.push_back(Json::object());
    return true;
  }
  bool start_array(std::size_t) {
    if (in_entries()) return skip_in();
    if (stack_.size() == 1 && stack_[0].is_object() && !keys_.empty() && keys_.back() == "entries") {
      keys_.pop_back();
      entries_depth_ = 1;
      return true;
    }
    stack_.push_back(Json::array());
    return true;
  }
  bool end_object() {
    if (skip_) return skip_out();
    if (entries_depth_ == 2) {  // an entry ends
      if (rows_) rows_->row(row_);
      entries_depth_ = 1;
      return true;
    }
    return close();
  }
  bool end_array() {
    if (skip_) return skip_out();
    if (entries_depth_ == 1) {
      entries_depth_ = 0;
      return true;
    }
    return close();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    failed_ = true;
    return false;
  }

  Json result() { return failed_ || stack_.empty() ? Json(Json::value_t::discarded) : std::move(stack_[0]); }

 private:
  bool in_entries() const { return entries_depth_ > 0; }
  bool in_entry() const { return entries_depth_ == 2 && skip_ == 0; }
  bool skipping() const { return entries_depth_ > 0; }
  // Containers nested inside "entries" other than the entry objects themselves are not shown.
  bool skip_in() {
    ++skip_;
    return true;
  }
  bool skip_out() {
    --skip_;
    return true;
  }
  bool close() {
    Json done = std::move(stack_.back());
    stack_.pop_back();
    return place(std::move(done));
  }
  bool value(Json v) {
    if (in_entries()) return true;  // a value inside "entries" that the table does not show
    return place(std::move(v));
  }
  // Puts a finished value into its parent, or makes it the answer when it is the top level.
  bool place(Json v) {
    if (stack_.empty()) {
      stack_.push_back(std::move(v));
      return true;
    }
    Json& parent = stack_.back();
    if (parent.is_object()) {
      parent[keys_.back()] = std::move(v);
      keys_.pop_back();
    } else {
      parent.push_back(std::move(v));
    }
    return true;
  }

  ListingPrinter* rows_;
  std::vector<Json> stack_;
  std::vector<std::string> keys_;
  int entries_depth_ = 0;  // 0 outside "entries", 1 in its array, 2 in one entry object
  int skip_ = 0;           // depth of ignored containers inside "entries"
  std::string key_;        // the current member of the entry being read
  EntryRow row_;
  bool failed_ = false;
};

}  // namespace

ListingPrinter::ListingPrinter() { buffer_.reserve(kFlushAt + 4096); }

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
  if (e.encrypted) attrs += "*";
  append_row(buffer_, std::to_string(e.size), std::to_string(e.compressed), fmt_time(e.modified), attrs,
             e.is_dir ? e.path + "/" : e.path);
  // Written in large pieces: a write per line would dominate long listings.
  if (buffer_.size() >= kFlushAt) flush();
}

void ListingPrinter::finish(const Json& top) {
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
  append_row(buffer_, std::to_string(total), std::to_string(packed), "", "", summary);
  flush();
}

Json scan_list_answer(const std::string& text, ListingPrinter* rows) {
  Scanner scanner(rows);
  Json::sax_parse(text.data(), text.data() + text.size(), &scanner, Json::input_format_t::json, /*strict=*/true);
  return scanner.result();
}

}  // namespace vx
