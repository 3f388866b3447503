// The listing answer written straight into text: a listing of hundreds of thousands of entries
// would otherwise spend most of its time building a JSON object per entry.
#pragma once

#include <string>
#include <string_view>

#include "model.h"

namespace vellox::ffi {

// The answer text grows entry by entry while the archive is read, so no decoded entry is held.
// The result is exactly what serialising the listing object would give: compact, keys in byte
// order, the answer escaping rules.
class ListingText {
 public:
  ListingText();
  ListingText(const ListingText&) = delete;
  ListingText& operator=(const ListingText&) = delete;
  void add(const Entry& e);
  // Appends `info.entries` after those added, then the other members; a malloc'd C string.
  char* finish(const ArchiveInfo& info);

  struct Buffer {
    char* data = nullptr;
    size_t size = 0, room = 0;
    ~Buffer();
    void append(const char* p, size_t n);
    void operator+=(std::string_view s) { append(s.data(), s.size()); }
    void operator+=(char c) { append(&c, 1); }
  };

 private:
  Buffer out_;
  size_t entries_ = 0;
};

// Entries as JSON array texts, batch by batch, each entry as the listing answer writes it.
class EntryBatch {
 public:
  void add(const Entry& e);
  size_t size() const { return entries_; }
  // The batch as a NUL-terminated text, valid until the next add; the batch starts over.
  const char* take();

 private:
  ListingText::Buffer out_;
  size_t entries_ = 0;
};

// The whole listing of `info` at once.
std::string listing_answer(const ArchiveInfo& info);

}  // namespace vellox::ffi
