// Archives whose data is compressed on several workers: tar.gz in blocks chained by their
// dictionaries, ZIP entries packed in parallel and stored in order. Our reader and independent
// readers (gzip, bsdtar, unzip, 7zz) accept them, entries keep the walk order, and cancelling
// part way leaves no file behind.
#include <gtest/gtest.h>

#include "codecs/deflate.h"
#include "input/sources.h"
#include "formats/tar/engine.h"
#include "tar_test_util.h"
#include "formats/zip/engine.h"

using namespace vellox;
using namespace vxtest;

namespace {

CancelFlag no_cancel{false};

// Alternates compressible and incompressible stretches that do not line up with blocks.
std::string mixed(size_t size, unsigned seed) {
  std::string s;
  for (unsigned k = 0; s.size() < size; ++k) {
    std::string part = payload(100000 + 7919 * k, seed + k);
    if (k % 2) {
      for (size_t i = 0; i < part.size(); ++i) part[i] = static_cast<char>('a' + (i * 7 + i / 13) % 5);
    }
    s += part;
  }
  s.resize(size);
  return s;
}

CreateOptions options_for(Format format, const fs::path& dest, const fs::path& source) {
  CreateOptions o;
  o.dest = dest.string();
  o.sources = {source.string()};
  o.format = format;
  o.level = 5;
  return o;
}

Result<Summary> create(const CreateOptions& o, const CancelFlag& cancel = no_cancel, const ProgressSink& p = {}) {
  return o.format == Format::zip ? zip_engine::create(o, cancel, p) : tar_engine::create(o, cancel, p);
}

Result<Summary> extract(Format format, const fs::path& archive, const fs::path& dest) {
  ExtractOptions o;
  o.dest = dest.string();
  return format == Format::zip ? zip_engine::extract(archive, o, no_cancel, {})
                               : tar_engine::extract(archive, format, o, no_cancel, {});
}

std::vector<std::string> listed(Format format, const fs::path& archive) {
  auto info = format == Format::zip ? zip_engine::list(archive, {}) : tar_engine::list(archive, format, {});
  std::vector<std::string> out;
  if (!info) return out;
  for (const auto& e : info->entries)
    if (!e.is_dir) out.push_back(e.path);
  return out;
}

}  // namespace

TEST(ParallelCreate, ReadBackByOursAndIndependentReaders) {
  Scratch scratch;
  fs::path src = scratch / "src";
  // Many small files (more than the workers hold at once), an empty one, one spanning many blocks
  // with incompressible stretches, and for ZIP one past the whole-input limit, streamed in blocks.
  for (int i = 0; i < 150; ++i) write_file(src / ("d" + std::to_string(i % 7)) / ("f" + std::to_string(i)), payload(i * 97, i));
  write_file(src / "empty", "");
  write_file(src / "blocks.bin", mixed(3 * codecs::DeflateWriter::kBlock * 4 + 12345, 1));
  write_file(src / "z/large.bin", mixed(codecs::DeflateWriter::kWholeLimit + 300000, 2));
  write_file(src / "z/after", "after the large file\n");
  fs::create_directories(scratch / "nothing");
  auto collected = collect_sources({src.string()});
  ASSERT_TRUE(collected);
  std::vector<std::string> walk;
  for (const auto& f : collected->files) walk.push_back(f.stored);

  struct Case {
    Format format;
    std::string ext;
    std::vector<std::string> checks;  // independent readers, each must accept the archive
  };
  for (const Case& c : {Case{Format::tar_gz, ".tar.gz", {"gzip -t", "bsdtar -tf"}},
                        Case{Format::zip, ".zip", {"unzip -tq", "7zz t"}}}) {
    SCOPED_TRACE(c.ext);
    fs::path archive = scratch / ("out" + c.ext);
    auto made = create(options_for(c.format, archive, src));
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_EQ(listed(c.format, archive), walk);  // the walk's order, whichever worker finished first
    for (const auto& check : c.checks) {
      if (!have_tool(check.substr(0, check.find(' ')))) continue;
      EXPECT_TRUE(run(check + " " + shell_quote(archive.string()) + " >/dev/null")) << check;
    }
    auto out = extract(c.format, archive, scratch / ("x" + c.ext));
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_TRUE(files_below(scratch / ("x" + c.ext) / "src") == files_below(src));

    // A source with no files at all still gives a valid archive.
    fs::path none = scratch / ("none" + c.ext);
    ASSERT_TRUE(create(options_for(c.format, none, scratch / "nothing")));
    EXPECT_TRUE(run(c.checks[0] + " " + shell_quote(none.string()) + " >/dev/null"));
  }
}

TEST(ParallelCreate, CancelPartWayLeavesNothingAndProgressOnlyGrows) {
  Scratch scratch;
  fs::path src = scratch / "src";
  for (int i = 0; i < 60; ++i) write_file(src / ("f" + std::to_string(i)), payload(150000, i));
  for (Format format : {Format::tar_gz, Format::zip}) {
    SCOPED_TRACE(format_label(format));
    fs::path dest = scratch / "out" / "a.archive";
    fs::create_directories(dest.parent_path());
    CancelFlag cancel{false};
    Progress last;
    bool grew = true;
    auto made = create(options_for(format, dest, src), cancel, [&](const Progress& p) {
      grew &= p.files_done >= last.files_done && p.bytes_done >= last.bytes_done;
      last = p;
      if (p.files_done >= 20) cancel = true;
    });
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), Error::Kind::cancelled);
    EXPECT_TRUE(grew);
    EXPECT_TRUE(fs::is_empty(dest.parent_path()));
  }
}
