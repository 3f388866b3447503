// The table of `vx list`: size, packed size, time, attributes, path; totals at the end.
//
// A listing can hold hundreds of thousands of entries, so rows are written as the engine hands
// over their entries in batches (each read by simdjson's on-demand parser) and memory stays flat;
// the whole answer of --json is read the same way in one pass.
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
  // Writes out the rows held so far (after each batch, so a long listing shows as it comes).
  void flush();

 private:
  std::string buffer_;
  bool header_written_ = false;
  uint64_t files_ = 0, dirs_ = 0;
};

// Reads a vx_list answer in one pass. When `rows` is given, each entry is handed to it as it is
// read. Returns the answer's top-level members other than "entries" (a discarded value when the
// text is not JSON), which is all the caller needs to tell success from failure. `text` must be a
// buffer from the engine library (malloc'd), `length` bytes long.
Json scan_list_answer(const char* text, size_t length, ListingPrinter* rows);

// Hands each entry object of a batch of the streamed listing (a JSON array text) to `rows`;
// false when the text is not such an array.
bool scan_entry_batch(const char* text, ListingPrinter& rows);

}  // namespace vx
