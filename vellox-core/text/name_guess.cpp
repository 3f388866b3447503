/*
 * Guesses the legacy code page of an archive's names. Each name that is neither ASCII nor valid
 * UTF-8 is decoded in every candidate page, and its evidence score is added to that page's running
 * total. The pick is the page with the highest total after small priors for the writer's host, the
 * user's locale and windows-1252 are added. NameGuess keeps those totals, and guess_code_page
 * feeds it names until it is settled. read_name reads one name in the chosen page, but moves to
 * another page when the chosen one leaves replacement bytes or scores far worse. NameReader either
 * decodes in a page the caller fixed, or, on autodetect, decides once from the evidence added
 * before the first legacy name is read.
 */
#include "text/name_guess.h"

#include <cstdlib>

#include "text/charset.h"
#include "text/name_evidence.h"

namespace vellox {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
// How much better another code page must read a name before that name leaves the archive's.
constexpr double kPlainlyOther = 3.0;
// Priors are worth about one well-read character: they settle close calls, never clear evidence.
constexpr double kHostPrior = 1.5;
constexpr double kLocalePrior = 1.0;
// windows-1252 is every browser's reading of unlabelled legacy text: another code page must read
// the names clearly better to be taken instead.
constexpr double kDefaultPrior = 0.5;

bool oem(Charset c) { return c == Charset::ibm437 || c == Charset::ibm850 || c == Charset::cp866; }

double host_prior(NameHost host, Charset c) {
  const bool ansi_or_unix = c == Charset::windows1250 || c == Charset::windows1251 || c == Charset::windows1252 ||
                            c == Charset::koi8r || c == Charset::eucjp;
  // For DOS writers the OEM pages gain the prior and the ANSI and Unix pages lose the same weight.
  // For posix writers only the OEM pages lose it, and an unknown host adds nothing. Example: on a
  // dos host, ibm850 gets +1.5, windows1251 gets -1.5 and gbk gets 0.
  if (host == NameHost::dos) return oem(c) ? kHostPrior : ansi_or_unix ? -kHostPrior : 0.0;
  if (host == NameHost::posix) return oem(c) ? -kHostPrior : 0.0;
  return 0.0;
}

// Every page not listed, among them windows1252, ibm437 and ibm850, counts as western for the
// locale prior.
LocaleScript script_of(Charset c) {
  switch (c) {
    case Charset::gbk: return LocaleScript::hans;
    case Charset::big5: return LocaleScript::hant;
    case Charset::shiftjis:
    case Charset::eucjp: return LocaleScript::ja;
    case Charset::euckr: return LocaleScript::ko;
    case Charset::cp866:
    case Charset::windows1251:
    case Charset::koi8r: return LocaleScript::cyrillic;
    case Charset::windows1250: return LocaleScript::central_european;
    default: return LocaleScript::western;
  }
}

struct Reading {
  std::string text;
  double evidence;
};

// Scores the same text it returns, so read_name compares exactly the readings it may hand back.
Reading read_in(std::string_view raw, Charset page) {
  std::string text = decode(raw, page);
  double evidence = name_evidence(raw, text, page);
  return {std::move(text), evidence};
}

}  // namespace

LocaleScript NameHints::user_locale() {
  // Takes the first of LC_ALL, LC_CTYPE and LANG that is set and non-empty, and keeps the language
  // part before the first '_', '.' or '@'. Because the lambda's result is static, it runs once per
  // process and later changes to the environment are not seen. Example: "zh_TW.UTF-8" gives "zh",
  // its substr(2, 3) is "_TW", so the answer is hant, while "zh_CN" gives hans.
  static const LocaleScript script = [] {
    const char* value = nullptr;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      value = std::getenv(name);
      if (value && *value) break;
    }
    std::string_view v = value ? value : "";
    auto lang = v.substr(0, v.find_first_of("_.@"));
    auto is = [&](std::initializer_list<std::string_view> words) {
      for (auto w : words)
        if (lang == w) return true;
      return false;
    };
    if (lang == "zh") {
      for (std::string_view t : {"_TW", "_HK", "_MO"})
        if (v.substr(2, 3) == t) return LocaleScript::hant;
      return LocaleScript::hans;
    }
    if (lang == "ja") return LocaleScript::ja;
    if (lang == "ko") return LocaleScript::ko;
    if (is({"ru", "uk", "be", "bg", "mk", "sr", "kk"})) return LocaleScript::cyrillic;
    if (is({"pl", "cs", "sk", "hu", "sl", "hr", "ro", "bs"})) return LocaleScript::central_european;
    if (is({"en", "de", "fr", "es", "it", "pt", "nl", "sv", "da", "nb", "nn", "no", "fi", "ca", "is", "ga", "eu", "gl"}))
      return LocaleScript::western;
    // A language outside these lists gives none, and decide then adds no locale prior to any page.
    return LocaleScript::none;
  }();
  return script;
}

void NameGuess::add(std::string_view raw) {
  // ASCII and valid UTF-8 names are not counted at all. Each legacy name adds its score in every
  // candidate page, so weighing one name costs a decode in each of the twelve pages.
  if (!is_legacy_name(raw)) return;
  ++legacy_names_;
  for (size_t i = 0; i < kGuessCandidates.size(); ++i) {
    Charset page = kGuessCandidates[i];
    totals_[i] += name_evidence(raw, decode(raw, page), page);
  }
}

Charset NameGuess::decide() const {
  // With no legacy name there is nothing to weigh.
  if (!legacy_names_) return Charset::utf8;
  size_t best = 0;
  double best_total = 0.0;
  for (size_t i = 0; i < kGuessCandidates.size(); ++i) {
    Charset page = kGuessCandidates[i];
    double total = totals_[i] + host_prior(hints_.host, page) + (page == Charset::windows1252 ? kDefaultPrior : 0.0);
    if (hints_.locale != LocaleScript::none && script_of(page) == hints_.locale) total += kLocalePrior;
    // The strict greater-than keeps the earlier candidate on an exact tie, so the order of
    // kGuessCandidates breaks ties. Seeding on i == 0 makes the first page win even when every
    // total is negative. Example: gbk and big5 both at 10.0 with no other priors gives gbk.
    if (i == 0 || total > best_total) {
      best = i;
      best_total = total;
    }
  }
  return kGuessCandidates[best];
}

Charset guess_code_page(const std::vector<std::string_view>& raw_names, NameHints hints) {
  NameGuess guess(hints);
  for (std::string_view raw : raw_names) {
    // Stops at 1000 legacy names; an empty list is answered with utf8.
    if (guess.settled()) break;
    guess.add(raw);
  }
  return guess.decide();
}

std::string read_name(std::string_view raw, Charset page) {
  if (!is_legacy_name(raw)) return std::string(raw);
  Reading own = read_in(raw, page);
  const bool broken = own.text.find(kReplacement) != std::string::npos;
  // A reading in the archive's own page that has no replacement bytes and a non-negative score is
  // kept without weighing anything else.
  if (!broken && own.evidence >= 0.0) return std::move(own.text);
  // The name as an archive of its own, with nothing to lean on.
  NameGuess alone({NameHost::unknown, LocaleScript::none});
  alone.add(raw);
  const Charset other = alone.decide();
  // When the name on its own still points at the archive's page, that reading stands even if it is
  // broken.
  if (other == page) return std::move(own.text);
  Reading r = read_in(raw, other);
  // A broken reading always gives way to the other page. An unbroken one gives way only to a score
  // at least kPlainlyOther higher. Example: with own evidence -2.0, another page scoring 0.5 falls
  // short of 1.0 and the own reading is kept, while one scoring 1.2 is taken.
  if (broken || r.evidence >= own.evidence + kPlainlyOther) return std::move(r.text);
  return std::move(own.text);
}

bool is_legacy_name(std::string_view raw) { return has_high_byte(raw) && !is_valid_utf8(raw); }

void NameReader::add_evidence(std::string_view raw) {
  // Once the window is full, the guess is settled or a page is decided, further names are ignored.
  // ASCII names still count in weighed_, even though add skips them.
  if (!wants_evidence()) return;
  ++weighed_;
  guess_.add(raw);
}

std::string NameReader::read(std::string_view raw) {
  // With a fixed page every name is decoded in it. Any name with a high byte makes that page the
  // one charset() reports.
  if (choice_ != Charset::autodetect) {
    if (has_high_byte(raw)) {
      legacy_read_ = true;
      page_ = choice_;
    }
    return decode(raw, choice_);
  }
  if (!is_legacy_name(raw)) return std::string(raw);
  // The page is chosen on the first legacy name and kept for every later one.
  if (!decided_) {
    if (!guess_.any()) guess_.add(raw);
    page_ = guess_.decide();
    decided_ = true;
  }
  legacy_read_ = true;
  return read_name(raw, page_);
}

}  // namespace vellox
