// Which code page an archive's legacy names were written in, guessed from all of them together
// (and from what else the archive says about its writer), so one archive reads in one code page.
//
// A format reader with names as raw bytes does, under the caller's Charset:
//   NameReader names(options.charset, {NameHost::unknown});  // or dos / posix, where recorded
//   for (each raw name, in archive order, while names.wants_evidence()) names.add_evidence(raw);
//   ... entry.path = names.read(raw) ...;  info.charset = names.charset();
// Listing and extraction must weigh the same names to read them alike. A reader that meets names
// one by one holds back its first entries while names.wants_evidence() (tar_engine's listing), or
// reads the names ahead in a pass of its own (tar_engine's extraction).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "model.h"

namespace vellox {

// The system that wrote the archive, where the format records it (ZIP's "made by", RAR's host OS):
// DOS and Windows tools store names in the OEM code page, Unix tools in the writer's locale.
enum class NameHost : uint8_t { unknown, dos, posix };

// The scripts a user's locale reads (a Chinese desktop: GBK wins a true tie).
enum class LocaleScript : uint8_t { none, hans, hant, ja, ko, cyrillic, central_european, western };

struct NameHints {
  NameHost host = NameHost::unknown;
  LocaleScript locale = user_locale();
  // From LC_ALL, LC_CTYPE or LANG, read once.
  static LocaleScript user_locale();
};

// The candidates, in the order that settles an exact tie.
inline constexpr std::array<Charset, 12> kGuessCandidates = {
    Charset::gbk,    Charset::shiftjis,    Charset::big5,  Charset::euckr,        Charset::eucjp,
    Charset::ibm437, Charset::ibm850,      Charset::cp866, Charset::windows1251,  Charset::koi8r,
    Charset::windows1252, Charset::windows1250};

// Weighs the names of one archive. Valid UTF-8 and ASCII names carry no evidence.
class NameGuess {
 public:
  explicit NameGuess(NameHints hints = {}) : hints_(hints) {}
  void add(std::string_view raw);
  // Enough names were weighed that more would not change the answer in practice.
  bool settled() const { return legacy_names_ >= kEnoughNames; }
  bool any() const { return legacy_names_ > 0; }
  // The archive's code page; utf8 when it has no legacy name.
  Charset decide() const;

 private:
  static constexpr size_t kEnoughNames = 1000;
  NameHints hints_;
  std::array<double, kGuessCandidates.size()> totals_{};
  size_t legacy_names_ = 0;
};

Charset guess_code_page(const std::vector<std::string_view>& raw_names, NameHints hints = {});

// One name of an archive whose code page is `page`: valid UTF-8 stays UTF-8, and a name that
// plainly belongs to another code page (undecodable in `page`, or far better read in another)
// is read in that one.
std::string read_name(std::string_view raw, Charset page);

// A name that is neither ASCII nor valid UTF-8: one only a code page can read.
bool is_legacy_name(std::string_view raw);

// Reads an archive's names under the caller's choice: chosen code pages decode as they always
// did; auto decides from the evidence added, or from the first name read when none was.
// The evidence is the names among an archive's first kEvidenceWindow entries, so a reader that
// meets names one by one (a tar stream) can hold or read ahead that many and decide as a listing
// of the whole archive does.
class NameReader {
 public:
  static constexpr size_t kEvidenceWindow = 20000;
  NameReader(Charset choice, NameHints hints) : choice_(choice), guess_(hints) {}
  bool wants_evidence() const {
    return choice_ == Charset::autodetect && !decided_ && !guess_.settled() && weighed_ < kEvidenceWindow;
  }
  // One entry's raw name, in archive order (ASCII and UTF-8 names count toward the window).
  void add_evidence(std::string_view raw);
  std::string read(std::string_view raw);
  // What the answer says the names were read in: utf8 until a legacy name was read.
  Charset charset() const { return legacy_read_ ? page_ : Charset::utf8; }

 private:
  Charset choice_;
  NameGuess guess_;
  size_t weighed_ = 0;
  bool decided_ = false;
  bool legacy_read_ = false;
  Charset page_ = Charset::utf8;
};

}  // namespace vellox
