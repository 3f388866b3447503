// The reference for extraction on workers: the entries extracted one call at a time. Whatever the
// workers do, the answer (counts, warnings in order, the error that wins), the progress and what
// lands on disk must be those. Both paths share the engine, so a fixed expectation written by the
// test, from its own fixture, checks them as well: a fault both paths have fails there.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "model.h"

namespace vellox::testing {

// Every file and folder below `root`, files with their bytes; temporaries show up under their names.
inline std::map<std::string, std::string> tree_of(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  if (!std::filesystem::exists(root)) return out;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    std::string rel = std::filesystem::relative(item.path(), root).string();
    if (item.is_directory()) {
      out[rel] = "<dir>";
    } else {
      std::ifstream in(item.path(), std::ios::binary);
      out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return out;
}

// One engine's extraction of one archive.
using Extract = std::function<Result<Summary>(const ExtractOptions&, const ProgressSink&)>;

struct Outcome {
  std::string error;  // empty on success
  uint64_t files = 0, bytes = 0;
  std::vector<std::string> warnings;
};

inline Outcome outcome_of(const Result<Summary>& r) {
  Outcome o;
  if (!r) o = {r.error().display(), r.error().files().value_or(0), 0, {}};
  else o = {"", r->files, r->bytes, r->warnings};
  return o;
}

inline ExtractOptions extract_to(const std::filesystem::path& dest, OverwritePolicy policy = OverwritePolicy::rename) {
  ExtractOptions o;
  o.dest = dest.string();
  o.overwrite = policy;
  return o;
}

// The entries one call at a time, going on past damaged entries and stopping at any other failure
// as one pass does.
inline Outcome one_by_one(const Extract& extract, uint64_t count, const ExtractOptions& base) {
  Outcome all;
  std::string damaged;
  for (uint64_t i = 0; i < count; ++i) {
    ExtractOptions o = base;
    o.entries = std::vector<uint64_t>{i};
    auto r = extract(o, {});
    if (!r && r.error().kind() == Error::Kind::corrupt && r.error().files()) {
      damaged += (damaged.empty() ? "" : "；") + r.error().text();
      continue;
    }
    if (!r) return outcome_of(r);
    all.files += r->files;
    all.bytes += r->bytes;
    all.warnings.insert(all.warnings.end(), r->warnings.begin(), r->warnings.end());
  }
  if (!damaged.empty()) return outcome_of(Error::corrupt(damaged).with_files(all.files));
  return all;
}

// What the archive must give, known without the engine, under the overwrite policy with `before`
// in place: the files (folders aside) with their bytes, and the warnings in order or the error.
struct Expected {
  std::map<std::string, std::string> files;
  std::vector<std::string> warnings;
  std::string error;  // the error's text; empty for success
};

inline std::map<std::string, std::string> files_of(std::map<std::string, std::string> tree) {
  std::erase_if(tree, [](const auto& item) { return item.second == "<dir>"; });
  return tree;
}

// Under every overwrite policy, with `before` already in the destination; under the overwrite
// policy against `expected` too.
inline void expect_same_as_one_by_one(const Extract& extract, uint64_t count, const std::filesystem::path& work,
                                      const std::map<std::string, std::string>& before, const Expected& expected) {
  auto put = [](const std::filesystem::path& p, const std::string& data) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
  };
  for (OverwritePolicy policy : {OverwritePolicy::rename, OverwritePolicy::overwrite, OverwritePolicy::skip}) {
    SCOPED_TRACE(static_cast<int>(policy));
    const auto ref = work / ("ref" + std::to_string(static_cast<int>(policy)));
    const auto got = work / ("got" + std::to_string(static_cast<int>(policy)));
    for (const auto& [name, data] : before) put(ref / name, data), put(got / name, data);
    Outcome reference = one_by_one(extract, count, extract_to(ref, policy));
    std::vector<Progress> seen;
    Outcome actual = outcome_of(extract(extract_to(got, policy), [&](Progress p) { seen.push_back(std::move(p)); }));
    EXPECT_EQ(actual.error, reference.error);
    EXPECT_EQ(actual.files, reference.files);
    EXPECT_EQ(actual.bytes, reference.bytes);
    EXPECT_EQ(actual.warnings, reference.warnings);
    if (policy == OverwritePolicy::overwrite) {
      EXPECT_EQ(actual.error, expected.error);
      if (expected.error.empty()) {
        EXPECT_EQ(actual.warnings, expected.warnings);
      }
      EXPECT_EQ(files_of(tree_of(got)), expected.files);
    }
    // The same files; folders too, but for empty ones of entries after a failure.
    auto got_tree = tree_of(got), ref_tree = tree_of(ref);
    if (!reference.error.empty()) {
      std::erase_if(got_tree, [&](const auto& item) {
        return item.second == "<dir>" && !ref_tree.count(item.first) && std::filesystem::is_empty(got / item.first);
      });
    }
    EXPECT_TRUE(got_tree == ref_tree) << "the trees differ";
    for (size_t k = 1; k < seen.size(); ++k) {
      EXPECT_GE(seen[k].files_done, seen[k - 1].files_done);
      EXPECT_GE(seen[k].bytes_done, seen[k - 1].bytes_done);
    }
    if (reference.error.empty()) {
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen.back().files_done, reference.files);
    }
  }
}

}  // namespace vellox::testing
