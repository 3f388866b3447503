/*
 * Checks that the listing writer produces exactly the bytes nlohmann::json would produce for the
 * same ArchiveInfo, by comparing its output with a reference built through the library. Whole
 * listings go through ffi::listing_answer. Streamed listings go through ffi::ListingText: add
 * takes entries one at a time, and finish appends the entries still left in the result, then the
 * archive fields. The inputs are chosen to exercise escaping, invalid UTF-8, extreme integers, and
 * keys that appear only sometimes.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "text/charset.h"
#include "listing_json.h"

using namespace vellox;
using json = nlohmann::json;

namespace {

// The listing as the general serialiser writes it: the reference the direct writer must match.
std::string reference(const ArchiveInfo& info) {
  // nlohmann::json objects keep their keys sorted, so the reference comes out in alphabetical key
  // order, and the direct writer must emit keys in that same order.
  json entries = json::array();
  for (const Entry& e : info.entries) {
    // crc is always written, as null when the entry has none, while method below is added only
    // when non-empty.
    json one{{"index", e.index}, {"path", e.path}, {"name", e.name}, {"is_dir", e.is_dir},
             {"size", e.size}, {"compressed", e.compressed}, {"modified", e.modified},
             {"crc", e.crc ? json(*e.crc) : json(nullptr)}, {"encrypted", e.encrypted},
             {"attrs", e.attrs}};
    if (!e.method.empty()) one["method"] = e.method;
    entries.push_back(one);
  }
  json j{{"ok", true},
         {"charset", std::string(charset_word(info.charset))},
         {"format", std::string(format_word(info.format))},
         {"path", info.path},
         {"encrypted", info.encrypted},
         {"total_size", info.total_size},
         {"total_compressed", info.total_compressed},
         {"entries", entries}};
  // Any set comment, even an empty string, produces the key; only an unset optional leaves it out.
  if (info.comment) j["comment"] = *info.comment;
  // Compact output with non-ASCII text left unescaped; bytes that are not valid UTF-8 are replaced
  // by U+FFFD instead of making dump throw.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

Entry entry(uint64_t index, std::string path, std::optional<uint32_t> crc, int64_t modified) {
  Entry e;
  e.index = index;
  // The name is the part after the last slash, or the whole path when there is none: "plain/a.txt"
  // gives "a.txt", and "ctl/..." gives the control characters alone.
  e.name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  // Moved only after name has been taken from it, since a moved-from path could leave name empty.
  e.path = std::move(path);
  // The largest unsigned size in every entry checks that the widest number is printed in full.
  e.size = UINT64_MAX;
  e.compressed = 12345;
  e.crc = crc;
  e.modified = modified;
  e.attrs = "A";
  return e;
}

}  // namespace

TEST(ListingAnswer, MatchesTheGeneralSerialiserByteForByte) {
  ArchiveInfo info;
  info.path = "/tmp/中文 \"q\".zip";
  info.format = Format::tar_gz;
  info.encrypted = true;
  info.charset = Charset::windows1251;
  info.total_size = 7;
  info.total_compressed = 0;
  // Indices skip numbers, and the CRCs and times cover the top and bottom of their ranges as well
  // as zero and a missing CRC; the second path's explicit length of 14 keeps its embedded control
  // bytes.
  info.entries = {entry(0, "plain/a.txt", 0xFFFFFFFFu, 0),
                  entry(3, std::string("ctl/\x01\x1f\x7f\b\t\n\f\r\\\"", 14), std::nullopt, -1),
                  entry(9, "文档/报告 (1).pdf", 0, INT64_MIN),
                  entry(10, std::string("bad/\xff\xfe", 6), 42, INT64_MAX)};
  info.entries[1].is_dir = true;
  info.entries[2].encrypted = true;
  info.entries[2].method = "AES-256 Deflate";
  // A method holding a quote, a newline and a byte that is not valid UTF-8, given an explicit
  // length of 3.
  info.entries[3].method = std::string("\"\n\xff", 3);
  EXPECT_EQ(ffi::listing_answer(info), reference(info));
  // An empty entry list must still give an empty array.
  info.entries.clear();
  EXPECT_EQ(ffi::listing_answer(info), reference(info));
  // The comment sits between charset and encrypted, escaped like any text.
  for (bool encrypted : {false, true}) {
    info.encrypted = encrypted;
    // An empty comment, one that needs escapes, and a lone invalid byte are each tried with both
    // encrypted values, since the comment key falls next to encrypted in key order.
    for (std::string comment : {std::string(), std::string("说明\n\"引号\"\x01"), std::string("\xff", 1)}) {
      info.comment = comment;
      EXPECT_EQ(ffi::listing_answer(info), reference(info)) << comment;
    }
  }
}

TEST(ListingAnswer, EntriesWrittenAsTheyComeGiveTheSameText) {
  std::vector<Entry> streamed = {entry(0, "a/b.txt", 1u, 5), entry(1, "a/\"c\".txt", std::nullopt, 6)};
  for (bool encrypted : {false, true}) {
    for (size_t kept : {size_t{0}, size_t{1}}) {  // entries handed over, and some left in the result
      SCOPED_TRACE(std::to_string(encrypted) + " " + std::to_string(kept));
      ArchiveInfo whole;
      whole.path = "x.zip";
      whole.format = Format::zip;
      whole.encrypted = encrypted;
      whole.entries = streamed;
      ArchiveInfo rest = whole;
      // rest keeps the last kept entries: with kept 1 it holds the second entry, while the first
      // is passed to add.
      rest.entries.assign(streamed.end() - kept, streamed.end());
      ffi::ListingText text;
      // Adds streamed[0] up to streamed[size - kept - 1], so added and kept entries together make
      // the whole list in its original order.
      for (size_t i = 0; i + kept < streamed.size(); ++i) text.add(streamed[i]);
      // finish returns a heap string released with std::free, and it must equal the listing of all
      // entries at once.
      char* done = text.finish(rest);
      EXPECT_EQ(std::string(done), reference(whole));
      std::free(done);
    }
  }
}
