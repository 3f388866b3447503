// Interoperability both ways, with independent tools as oracles: archives made by 7-Zip, Info-ZIP
// and Python's zipfile are listed and extracted byte-exact; archives we write pass their tests.
#include <gtest/gtest.h>

#include <map>

#include "formats/zip/reader.h"
#include "formats/zip/writer.h"
#include "util.h"
#include "formats/zip/engine.h"
#include "zip_fixtures.h"

using namespace vellox;
using namespace zipfix;

namespace {

// Shared by every create and extract call in this file; it starts false and nothing here sets it,
// so no call is asked to stop.
CancelFlag no_cancel{false};

// A small tree with the shapes that matter: empty, text, incompressible, nested, non-ASCII.
std::map<std::string, std::string> make_tree(const fs::path& root) {
  // Keys are paths relative to `root` with '/' separators, values the exact bytes written; the map
  // is returned so every later check compares against the same bytes. random.bin takes the `false`
  // branch of sample, so its bytes barely compress, while the text files do.
  std::map<std::string, std::string> files = {
      {"empty.txt", ""},
      {"text.txt", sample(300000, 11)},
      {"random.bin", sample(200000, 12, false)},
      {"sub/deeper/small.txt", "small\n"},
      {"sub/中文.txt", sample(5000, 13)},
  };
  // write_file creates missing parent folders, which is how sub/ and sub/deeper/ come to exist.
  for (const auto& [name, data] : files) write_file(root / name, data);
  return files;
}

// Only checks that each listed file exists with equal bytes, so extra files under `root` go
// unnoticed. An ASSERT inside this void helper returns from the helper only, and the calling test
// goes on.
void expect_tree(const fs::path& root, const std::map<std::string, std::string>& files) {
  for (const auto& [name, data] : files) {
    ASSERT_TRUE(fs::exists(root / name)) << name;
    // EXPECT_TRUE on == keeps a failure message to the name; EXPECT_EQ would print both contents,
    // up to 300000 bytes each.
    EXPECT_TRUE(read_file(root / name) == data) << name << " differs";
  }
}

// Runs the three read paths in order: list, test, then extract. The password goes to test and
// extract, but list gets empty options, so listing an encrypted archive must work without it.
void expect_reads(const fs::path& archive, const fs::path& dest, const std::map<std::string, std::string>& files,
                  std::optional<std::string> password = std::nullopt) {
  auto info = zip_engine::list(archive, {});
  ASSERT_TRUE(info) << info.error().display();
  size_t file_entries = 0;
  // Adds 1 for each file and 0 for each folder entry that tools such as 7zz or zip write, so
  // make_tree always expects 5.
  for (const auto& e : info->entries) file_entries += !e.is_dir;
  EXPECT_EQ(file_entries, files.size());
  OpenOptions o;
  o.password = password;
  auto tested = zip_engine::test(archive, o);
  ASSERT_TRUE(tested) << tested.error().display();
  // Passing is not enough: no warning may be raised either.
  EXPECT_TRUE(tested->warnings.empty());
  ExtractOptions x;
  x.dest = dest.string();
  x.password = password;
  auto done = zip_engine::extract(archive, x, no_cancel, {});
  ASSERT_TRUE(done) << done.error().display();
  // done->files counts only files written, so for make_tree it must be 5 whatever folders were
  // created.
  EXPECT_EQ(done->files, files.size());
  expect_tree(dest, files);
}

// Wraps zip_engine::create with one source folder; stored paths begin with that folder's own name,
// which is why callers look under "src" after extracting.
Result<Summary> create_zip(const fs::path& dest, const fs::path& source, uint8_t level,
                           std::optional<std::string> password = std::nullopt, Charset charset = Charset::utf8) {
  CreateOptions o;
  o.dest = dest.string();
  o.sources = {source.string()};
  o.level = level;
  o.password = std::move(password);
  o.charset = charset;
  return zip_engine::create(o, no_cancel, {});
}

}  // namespace

// Each case runs 7zz from inside src so stored names are relative, then reads the archive back
// with the case's password, if any.
TEST(ZipInterop, ReadsWhatSevenZipWrites) {
  if (!have_tool("7zz")) GTEST_SKIP() << "7zz missing";
  TempDir dir;
  auto files = make_tree(dir / "src");
  struct Case {
    std::string label, switches;
    std::optional<std::string> password;
  };
  // Encrypted cases carry the same password for the reader. The aes128-stored case uses -mx=0, so
  // AES wraps stored data rather than Deflate output.
  std::vector<Case> cases = {
      {"deflate", "-mm=Deflate", {}},
      {"bzip2", "-mm=BZip2", {}},
      {"lzma", "-mm=LZMA", {}},
      {"xz", "-mm=XZ", {}},
      {"zipcrypto", "-mm=Deflate -mem=ZipCrypto -psecret", "secret"},
      {"aes256", "-mm=Deflate -mem=AES256 -psecret", "secret"},
      {"aes128-stored", "-mx=0 -mem=AES128 -psecret", "secret"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::path archive = dir / (c.label + ".zip");
    ASSERT_EQ(run("cd " + quote(dir / "src") + " && 7zz a -tzip " + c.switches + " " + quote(archive) + " . >/dev/null"), 0);
    expect_reads(archive, dir / ("out-" + c.label), files, c.password);
  }
  // Deflate64, which Windows writes for large files, reads like any other method.
  ASSERT_EQ(run("cd " + quote(dir / "src") + " && 7zz a -tzip -mm=Deflate64 " + quote(dir / "d64.zip") + " . >/dev/null"), 0);
  expect_reads(dir / "d64.zip", dir / "out-d64", files);
}

// Three Info-ZIP archives: plain Deflate, PKWARE-encrypted, and PKWARE-encrypted written to a
// pipe.
TEST(ZipInterop, ReadsWhatInfoZipWrites) {
  if (!have_tool("zip")) GTEST_SKIP() << "zip missing";
  TempDir dir;
  auto files = make_tree(dir / "src");
  std::string in_src = "cd " + quote(dir / "src") + " && ";
  ASSERT_EQ(run(in_src + "zip -q -r -5 " + quote(dir / "plain.zip") + " ."), 0);
  expect_reads(dir / "plain.zip", dir / "out-plain", files);
  ASSERT_EQ(run(in_src + "zip -q -r -e -P secret " + quote(dir / "enc.zip") + " ."), 0);
  expect_reads(dir / "enc.zip", dir / "out-enc", files, "secret");
  OpenOptions wrong;
  wrong.password = "other";
  // A wrong password must be reported as wrong_password, not as corrupt data.
  auto refused = zip_engine::test(dir / "enc.zip", wrong);
  ASSERT_FALSE(refused);
  // One wrong password in 256 passes the PKWARE check byte and then fails the CRC-32 instead:
  // still the wrong password.
  EXPECT_EQ(refused.error().kind(), Error::Kind::wrong_password);
  // Written to a pipe, zip uses data descriptors, and the PKWARE check byte comes from the time.
  ASSERT_EQ(run(in_src + "zip -q -r -e -P secret - . | cat > " + quote(dir / "stream.zip")), 0);
  // Reads the raw headers to confirm the stream case really has data descriptors before the engine
  // is tested on it.
  auto file = RandomAccessFile::open(dir / "stream.zip");
  auto reader = zip::Reader::open(*file);
  ASSERT_TRUE(reader);
  EXPECT_TRUE(reader->files().back().flags & zip::kFlagDataDescriptor);
  expect_reads(dir / "stream.zip", dir / "out-stream", files, "secret");
}

// One script run makes three archives: deflated entries through an unseekable wrapper, 70000 tiny
// entries, and one entry whose name is raw GBK bytes.
TEST(ZipInterop, ReadsWhatPythonWrites) {
  if (!have_tool("python3")) GTEST_SKIP() << "python3 missing";
  TempDir dir;
  auto files = make_tree(dir / "src");
  // The script is written to a file and run with argv[1] as the source tree and argv[2] as the
  // output folder.
  std::string script = R"PY(
import os, sys, zipfile
root, out = sys.argv[1], sys.argv[2]
class Pipe:
    # an unseekable sink: zipfile then writes data descriptors
    def __init__(self, f): self.f, self.n = f, 0
    def write(self, b): self.n += len(b); return self.f.write(b)
    def tell(self): return self.n
    def flush(self): self.f.flush()
    def seekable(self): return False
with open(os.path.join(out, 'stream.zip'), 'wb') as raw, zipfile.ZipFile(Pipe(raw), 'w', zipfile.ZIP_DEFLATED) as z:
    for d, _, names in os.walk(root):
        for n in names:
            p = os.path.join(d, n)
            with open(p, 'rb') as f, z.open(os.path.relpath(p, root), 'w') as w: w.write(f.read())
with zipfile.ZipFile(os.path.join(out, 'many.zip'), 'w') as z:
    for i in range(70000): z.writestr('f/%05d' % i, str(i))
class GbkName(zipfile.ZipInfo):
    # raw GBK bytes with the UTF-8 flag clear, as Windows tools of that code page write them
    def _encodeFilenameFlags(self): return self.filename.encode('gbk'), self.flag_bits
with zipfile.ZipFile(os.path.join(out, 'gbk.zip'), 'w') as z:
    z.writestr(GbkName('中文.txt'), b'gbk')
)PY";
  write_file(dir / "make.py", script);
  // The script opens files inside `made` without creating it, so the folder must exist first.
  fs::create_directories(dir / "made");
  ASSERT_EQ(run("python3 " + quote(dir / "make.py") + " " + quote(dir / "src") + " " + quote(dir / "made")), 0);

  expect_reads(dir / "made/stream.zip", dir / "out-stream", files);

  // 70000 entries are past the 65,535 a classic end record can count, so listing must find all of
  // them through the records zipfile writes for that case.
  auto many = zip_engine::list(dir / "made/many.zip", {});
  ASSERT_TRUE(many) << many.error().display();
  ASSERT_EQ(many->entries.size(), 70000u);
  // zipfile writes entries in loop order and '%05d' pads the number, so index 69999 is the name
  // "f/69999".
  EXPECT_EQ(many->entries[69999].path, "f/69999");
  ExtractOptions one;
  one.dest = (dir / "out-many").string();
  // Extracting just index 69999 checks that selection by index reaches an entry past the 16-bit
  // count.
  one.entries = std::vector<uint64_t>{69999};
  ASSERT_TRUE(zip_engine::extract(dir / "made/many.zip", one, no_cancel, {}));
  EXPECT_EQ(read_file(dir / "out-many/f/69999"), "69999");

  auto file = RandomAccessFile::open(dir / "made/gbk.zip");
  auto reader = zip::Reader::open(*file);
  ASSERT_TRUE(reader);
  // The UTF-8 flag is clear, so the name bytes alone don't say which code page they use; the
  // reader must be told.
  EXPECT_FALSE(reader->files()[0].flags & zip::kFlagUtf8);
  OpenOptions gbk;
  // With Charset::gbk given, the listed path must come back as the same text the script encoded.
  gbk.charset = Charset::gbk;
  auto listed = zip_engine::list(dir / "made/gbk.zip", gbk);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->entries[0].path, "中文.txt");
}

// The zstd frame from the command-line tool is wrapped by build_zip as method 93, with the real
// CRC and sizes, so only the decoder is under test.
TEST(ZipInterop, ReadsZstdEntries) {
  if (!have_tool("zstd")) GTEST_SKIP() << "zstd missing";
  TempDir dir;
  std::string data = sample(200000, 21);
  write_file(dir / "plain", data);
  ASSERT_EQ(run("zstd -q -19 " + quote(dir / "plain") + " -o " + quote(dir / "plain.zst")), 0);
  // `.packed` is the stored .zst file; `.data` supplies the CRC and the uncompressed size in both
  // headers.
  write_file(dir / "z.zip", build_zip({{.name = "z.txt", .data = data, .method = 93, .packed = read_file(dir / "plain.zst")}}));
  expect_reads(dir / "z.zip", dir / "out", {{"z.txt", data}});
}

// Round trip the other way: archives made by create_zip at four levels are checked by whichever of
// 7zz, unzip and python3 are present; with none present only creation is checked.
TEST(ZipInterop, OthersReadWhatWeWrite) {
  TempDir dir;
  auto files = make_tree(dir / "src");
  for (uint8_t level : {0, 1, 5, 9}) {
    // Cast to int so the trace shows a number; a uint8_t would print as a character.
    SCOPED_TRACE(int(level));
    fs::path archive = dir / ("l" + std::to_string(level) + ".zip");
    ASSERT_TRUE(create_zip(archive, dir / "src", level));
    if (have_tool("7zz")) {
      EXPECT_EQ(run("7zz t " + quote(archive) + " >/dev/null"), 0);
      fs::path out = dir / ("7z-" + std::to_string(level));
      // The extracted tree is under out/src because create stored paths starting with the source
      // folder's name.
      ASSERT_EQ(run("7zz x -o" + quote(out) + " " + quote(archive) + " >/dev/null"), 0);
      expect_tree(out / "src", files);
    }
    if (have_tool("unzip")) {
      // unzip -t tests every entry; exit status 0 means all of them passed.
      EXPECT_EQ(run("unzip -tq " + quote(archive)), 0);
    }
    if (have_tool("python3")) {
      std::string out;
      // testzip() returns None when every CRC checks out; the non-ASCII file is also compared with
      // the original on disk, and `out` carries any assertion text into the failure message.
      EXPECT_EQ(run("python3 -c \"import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None; "
                    "assert z.read('src/sub/中文.txt')==open(sys.argv[2],'rb').read()\" " +
                        quote(archive) + " " + quote(dir / "src/sub/中文.txt"),
                    &out),
                0)
          << out;
    }
  }
  // Names stored in GBK read back through the code page in other tools too.
  ASSERT_TRUE(create_zip(dir / "gbk.zip", dir / "src", 5, std::nullopt, Charset::gbk));
  // zipfile decodes names without the UTF-8 flag as cp437, so the expected name is the GBK bytes
  // read as cp437: its presence shows GBK bytes were stored with the flag clear.
  if (have_tool("python3")) {
    std::string out;
    EXPECT_EQ(run("python3 -c \"import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
                  "assert 'src/sub/中文.txt'.encode('gbk').decode('cp437') in z.namelist(), z.namelist()\" " +
                      quote(dir / "gbk.zip"),
                  &out),
              0)
        << out;
  }
  if (have_tool("7zz")) {
    // A non-ASCII password checks that 7zz and this writer turn the password into the same bytes.
    ASSERT_TRUE(create_zip(dir / "enc.zip", dir / "src", 5, std::string("pässword")));
    EXPECT_EQ(run("7zz t -ppässword " + quote(dir / "enc.zip") + " >/dev/null"), 0);
    // Reading stdin from /dev/null means a password prompt gets end of input instead of waiting;
    // wrong and missing passwords must both give a nonzero exit.
    EXPECT_NE(run("7zz t -pwrong " + quote(dir / "enc.zip") + " >/dev/null </dev/null"), 0);
    EXPECT_NE(run("7zz t " + quote(dir / "enc.zip") + " >/dev/null </dev/null"), 0);
    ASSERT_EQ(run("7zz x -ppässword -o" + quote(dir / "7z-enc") + " " + quote(dir / "enc.zip") + " >/dev/null"), 0);
    expect_tree(dir / "7z-enc/src", files);
  }
}

// Writes through zip::Writer directly, so the archive holds exactly one folder and 70000 files.
TEST(ZipInterop, ManyEntriesGetZip64EndRecords) {
  TempDir dir;
  constexpr int kCount = 70000;  // past the 65,535 a classic end record can count
  {
    // The block ends the writer and file before the archive is read back; finish() and close() are
    // each checked, in that order.
    auto file = FileWriter::create(dir / "many.zip");
    ASSERT_TRUE(file);
    zip::Writer writer(*file);
    ASSERT_TRUE(writer.add_dir("d/", 0x6000, 0x5821));
    for (int i = 0; i < kCount; ++i) {
      zip::FileOptions o;
      o.name = "d/" + std::to_string(i);
      // Odd i use level 5 and even i level 0, so one archive mixes compressed and level-0 entries.
      o.level = i % 2 ? 5 : 0;
      // Each entry is started, written through its sink and finished before the next start_file.
      auto sink = writer.start_file(o);
      ASSERT_TRUE(sink);
      std::string body = std::to_string(i);
      ASSERT_TRUE((*sink)->write(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
      ASSERT_TRUE(writer.finish_file());
    }
    ASSERT_TRUE(writer.finish());
    ASSERT_TRUE(file->close());
  }
  auto info = zip_engine::list(dir / "many.zip", {});
  ASSERT_TRUE(info) << info.error().display();
  // kCount + 1 because the "d/" folder is listed too; the last entry is d/69999.
  EXPECT_EQ(info->entries.size(), size_t{kCount} + 1);
  EXPECT_EQ(info->entries.back().path, "d/" + std::to_string(kCount - 1));
  auto tested = zip_engine::test(dir / "many.zip", {});
  ASSERT_TRUE(tested) << tested.error().display();
  // test counts files only, so the folder is not included here.
  EXPECT_EQ(tested->files, size_t{kCount});
  if (have_tool("python3")) {
    std::string out;
    // Python checks the count, folder included, and reads the last entry independently.
    EXPECT_EQ(run("python3 -c \"import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); assert len(z.infolist())==" +
                      std::to_string(kCount + 1) + "; assert z.read('d/69999')==b'69999'\" " +
                      quote(dir / "many.zip"),
                  &out),
              0)
        << out;
  }
  if (have_tool("7zz")) {
    EXPECT_EQ(run("7zz t " + quote(dir / "many.zip") + " >/dev/null"), 0);
  }
}
