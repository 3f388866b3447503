// The table of `vx list`: size, packed size, time, attributes, path; totals at the end.
//
// A listing can hold hundreds of thousands of entries, so the answer is read in one streaming
// pass (simdjson's on-demand parser) and each row is written as its entry is read, instead of
// building a JSON tree of the whole answer first: memory stays at the answer text itself.
#pragma once

#include <string>

#include "engine_client.h"

namespace vx {

// The members of one entry object that the table shows.
struct EntryRow {
  std::string path;
  std::string attrs;
  uint64_t size = 0;
  uint64_t compressed = 0;
  int64_t modified = 0;
  bool is_dir = false;
  bool encrypted = false;
};

class ListingPrinter {
 public:
  ListingPrinter();
  ~ListingPrinter();
  // Called per entry object of "entries", in order.
  void row(const EntryRow& entry);
  // Called once at the end with the answer's top-level members (all but "entries").
  void finish(const Json& top);

 private:
  void flush();
  std::string buffer_;
  bool header_written_ = false;
  uint64_t files_ = 0, dirs_ = 0;
};

// Reads a vx_list answer in one pass. When `rows` is given, each entry is handed to it as it is
// read. Returns the answer's top-level members other than "entries" (a discarded value when the
// text is not JSON), which is all the caller needs to tell success from failure. `text` keeps its
// content; its capacity may grow by the parser's padding.
Json scan_list_answer(std::string& text, ListingPrinter* rows);

}  // namespace vx
