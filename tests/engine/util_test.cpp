/*
 * Tests for temporary outputs committed over a final path, for copying streams and byte ranges
 * with progress callbacks and cancellation, for the counting and read-ahead readers, and for the
 * check that refuses a destination inside a source. The in-memory doubles StringReader,
 * StringWriter and FailingAfter stand in for files. StringReader counts its calls, so a test can
 * prove that a raised cancel flag stops work before any read. Tests that use Scratch folders count
 * the folder's entries to prove that no temporary is left beside the final file.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include <signal.h>

#include "input/read_ahead.h"
#include "input/sources.h"
#include "support/scratch.h"
#include "platform/temp_output.h"
#include "util.h"

using namespace vellox;
using vellox::testing::read_file;
using vellox::testing::Scratch;

namespace {

// A reader over a string that counts its reads.
class StringReader : public ByteReader {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  // Copies at most what remains, so once pos_ reaches the end every call returns 0, which the
  // empty-source cases read as the end of data.
  Result<size_t> read(uint8_t* buf, size_t n) override {
    ++reads;
    n = std::min(n, data_.size() - pos_);
    std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  // Incremented on every call, including calls that return 0; tests compare it to prove that no
  // read happened after a cancel.
  int reads = 0;

 private:
  std::string data_;
  size_t pos_ = 0;
};

class StringWriter : public ByteWriter {
 public:
  // While fail is set, every write returns an io error with code 28 and appends nothing; the
  // failing copy test matches this message after its "IO: " prefix.
  Status write(const uint8_t* buf, size_t n) override {
    if (fail) return Error::io(IoError{28, "No space left on device"});
    data.append(reinterpret_cast<const char*>(buf), n);
    return {};
  }
  std::string data;
  bool fail = false;
};

// ".{name}.vellox-tmp-{pid}-" and then a random part nobody can plant a link under in advance.
bool is_temp_name(const fs::path& p, const std::string& name) {
  // rfind from position 0 can only match at the start, so this is a prefix test; the size check
  // then demands exactly 16 characters after the prefix, e.g. ".a.zip.vellox-tmp-123-" plus 16.
  std::string prefix = "." + name + ".vellox-tmp-" + std::to_string(::getpid()) + "-";
  std::string file = p.filename().string();
  return file.rfind(prefix, 0) == 0 && file.size() == prefix.size() + 16;
}

// A process id that no running process has.
long dead_pid() {
  // Signal 0 sends nothing and only checks that the process exists; a pid that exists but belongs
  // to someone else gives EPERM, not ESRCH, so the search moves on past it.
  for (long pid = 4000000;; --pid)
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return pid;
}

}  // namespace

TEST(TempOutput, CommitReplacesFinalFile) {
  Scratch s;
  auto final_path = s.write("a.zip", "old");
  auto out = TempOutput::create(final_path);
  ASSERT_TRUE(out.ok());
  // The temporary is created in the final file's own folder, under a name derived from it.
  EXPECT_EQ(out->temp_path().parent_path(), s.path());
  EXPECT_TRUE(is_temp_name(out->temp_path(), "a.zip")) << out->temp_path();
  ASSERT_TRUE(out->file().write(reinterpret_cast<const uint8_t*>("new"), 3).ok());
  EXPECT_EQ(read_file(final_path), "old");  // untouched while the work goes on
  const CancelFlag go{false};
  // commit takes the TempOutput by value, so the moved-from result is not used again.
  ASSERT_TRUE(TempOutput::commit(std::move(out).value(), go).ok());
  EXPECT_EQ(read_file(final_path), "new");
  // A single entry proves that the temporary became the final file and did not stay beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(s.path()), fs::directory_iterator()), 1);
}

TEST(TempOutput, ACancelBeforeCommitKeepsTheFinalFile) {
  Scratch s;
  auto final_path = s.write("a.zip", "old");
  auto out = TempOutput::create(final_path);
  ASSERT_TRUE(out.ok());
  ASSERT_TRUE(out->file().write(reinterpret_cast<const uint8_t*>("new"), 3).ok());
  const CancelFlag cancelled{true};
  // A raised flag makes commit fail with the cancelled kind, leave the old content in place and
  // remove the temporary.
  auto committed = TempOutput::commit(std::move(out).value(), cancelled);
  ASSERT_FALSE(committed.ok());
  EXPECT_EQ(committed.error().kind(), Error::Kind::cancelled);
  EXPECT_EQ(read_file(final_path), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(s.path()), fs::directory_iterator()), 1);
}

TEST(TempOutput, NamesAreUnpredictableAndNeverWrittenThrough) {
  Scratch s;
  auto victim = s.write("victim", "keep");
  auto first = TempOutput::create(s / "a.zip");
  auto second = TempOutput::create(s / "a.zip");
  ASSERT_TRUE(first.ok() && second.ok());
  // Two outputs for the same final path never share a temporary name.
  EXPECT_NE(first->temp_path(), second->temp_path());
  // A link planted under a temporary's name is refused, not followed.
  fs::create_symlink(victim, s / "planted");
  // create_new refuses any existing path, a symbolic link included, with EEXIST, so the link's
  // target is never opened.
  auto through = FileWriter::create_new(s / "planted");
  ASSERT_FALSE(through.ok());
  EXPECT_EQ(through.error().io_code(), EEXIST);
  EXPECT_EQ(read_file(victim), "keep");
}

TEST(TempOutput, LeftoversOfDeadProcessesAreRemovedNextTime) {
  Scratch s;
  // Pid 1 always runs on a live system, so it serves as a process that is still alive.
  const std::string dead = std::to_string(dead_pid()), alive = "1", self = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool stays;
  };
  const Case cases[] = {
      {".a.zip.vellox-tmp-" + dead + "-0123456789abcdef", false},  // a killed creation
      {".vellox-tmp-" + dead + "-00000000000000ff", false},        // a killed extraction's entry
      {".a.zip.vellox-tmp-" + dead, false},                        // the older form, without a random part
      {".a.zip.vellox-tmp-" + alive + "-0123456789abcdef", true},  // a process that still runs
      {".a.zip.vellox-tmp-" + self + "-0123456789abcdef", true},   // this one
      {"a.zip.vellox-tmp-" + dead + "-0123456789abcdef", true},    // not hidden: not ours
      {".a.zip.vellox-tmp-" + dead + "-notours", true},
  };
  for (const Case& c : cases) s.write(c.name, "x");
  { auto out = TempOutput::create(s / "a.zip"); ASSERT_TRUE(out.ok()); }
  // Only hidden names with a dead pid are removed, with or without a 16-digit hex part; a live
  // pid, this process, a name without the leading dot or a malformed random part all stay.
  for (const Case& c : cases) EXPECT_EQ(fs::exists(s / c.name), c.stays) << c.name;
}

TEST(TempOutput, DropWithoutCommitDeletesTemporary) {
  Scratch s;
  auto final_path = s.write("a.zip", "old");
  {
    auto out = TempOutput::create(final_path);
    ASSERT_TRUE(out.ok());
    ASSERT_TRUE(fs::exists(out->temp_path()));
  }
  EXPECT_EQ(read_file(final_path), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(s.path()), fs::directory_iterator()), 1);

  // A missing parent folder fails with the io kind and creates nothing.
  auto nowhere = TempOutput::create(s / "missing" / "a.zip");
  ASSERT_FALSE(nowhere.ok());
  EXPECT_EQ(nowhere.error().kind(), Error::Kind::io);
}

TEST(TempOutput, FailedCommitLeavesNoTemporary) {
  Scratch s;
  // The rename over a non-empty folder fails, which drives commit down its failure path.
  fs::create_directories(s / "a.zip" / "inside");  // a non-empty folder cannot be replaced
  auto out = TempOutput::create(s / "a.zip");
  ASSERT_TRUE(out.ok());
  // The path is saved first because out is moved into commit.
  auto temp = out->temp_path();
  const CancelFlag go{false};
  EXPECT_FALSE(TempOutput::commit(std::move(out).value(), go).ok());
  EXPECT_FALSE(fs::exists(temp));
}

TEST(CopyStream, CopiesInChunksAndReportsEach) {
  std::string data(200000, 'x');
  StringReader in(data);
  StringWriter out;
  CancelFlag cancel{false};
  std::vector<uint64_t> chunks;
  auto total = copy_stream(in, out, cancel, [&](uint64_t n) { chunks.push_back(n); });
  ASSERT_TRUE(total.ok());
  EXPECT_EQ(*total, data.size());
  EXPECT_EQ(out.data, data);
  // Chunks are 65536 bytes, and the callback gets each chunk's length: 3 × 65536 = 196608, leaving
  // 3392 of the 200000.
  EXPECT_EQ(chunks, (std::vector<uint64_t>{65536, 65536, 65536, 3392}));
}

TEST(CopyStream, EmptyCancelledAndFailing) {
  CancelFlag cancel{false};
  int calls = 0;
  auto count = [&](uint64_t) { ++calls; };
  StringReader empty("");
  StringWriter sink;
  auto total = copy_stream(empty, sink, cancel, count);
  ASSERT_TRUE(total.ok());
  EXPECT_EQ(*total, 0u);
  // An empty source ends at once: total 0 and no progress call.
  EXPECT_EQ(calls, 0);

  CancelFlag raised{true};
  StringReader data("abc");
  auto cancelled = copy_stream(data, sink, raised, count);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().kind(), Error::Kind::cancelled);
  // The flag is checked before the first read, so the source is never touched.
  EXPECT_EQ(data.reads, 0);

  StringWriter full;
  full.fail = true;
  // data is still unread because the cancelled copy made no read, so this copy has bytes to hand
  // to the failing writer.
  auto failed = copy_stream(data, full, cancel, count);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display(), "IO: No space left on device");
}

// Stored bytes copied between archives by the kernel land where ordinary writes expect them,
// across the parts of a split set and past a self-extractor's stub, and stop where the file ends.
TEST(CopyRange, AppendsBetweenWritesAcrossPartsAndStopsAtTheEnd) {
  Scratch s;
  // part1 starts with a 4-byte "stub", which the offset 4 passed to open_parts skips, so joined
  // holds 5 MiB of 'a' and then 3 MiB of 'b' plus "tail".
  const std::string part1 = "stub" + std::string(5 << 20, 'a'), part2 = std::string(3 << 20, 'b') + "tail";
  s.write("x.001", part1);
  s.write("x.002", part2);
  auto source = RandomAccessFile::open_parts({s / "x.001", s / "x.002"}, 4);
  ASSERT_TRUE(source.ok());
  const std::string joined = part1.substr(4) + part2;
  struct Case {
    uint64_t offset, length, copied;
  } cases[] = {{0, 10, 10}, {(5 << 20) - 3, 8, 8}, {1000, joined.size() - 1000, joined.size() - 1000},
               {joined.size() - 2, 10, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    auto out = FileWriter::create(s / "out");
    ASSERT_TRUE(out.ok());
    // The '<' before and the '>' after prove that the copy lands at the writer's current position
    // and advances it, so position() ends at copied + 2.
    ASSERT_TRUE(out->write(reinterpret_cast<const uint8_t*>("<"), 1).ok());
    CancelFlag cancel{false};
    uint64_t reported = 0;
    auto copied = copy_range(*source, c.offset, c.length, *out, cancel, [&](uint64_t n) { reported += n; });
    ASSERT_TRUE(copied.ok()) << copied.error().display();
    EXPECT_EQ(*copied, c.copied);
    EXPECT_EQ(reported, c.copied);
    ASSERT_TRUE(out->write(reinterpret_cast<const uint8_t*>(">"), 1).ok());
    EXPECT_EQ(out->position(), c.copied + 2);
    ASSERT_TRUE(out->close().ok());
    // Comparing with == inside EXPECT_TRUE keeps a failure from printing megabytes of bytes.
    EXPECT_TRUE(read_file(s / "out") == "<" + joined.substr(c.offset, c.copied) + ">");
  }
  CancelFlag raised{true};
  auto out = FileWriter::create(s / "out");
  // With a raised flag the copy fails as cancelled before anything is copied; the empty callback
  // is never needed.
  auto cancelled = copy_range(*source, 0, 10, *out, raised, {});
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().kind(), Error::Kind::cancelled);
}

TEST(CountingReader, CountsAndRefusesAfterCancel) {
  StringReader inner("abcdef");
  CancelFlag cancel{false};
  uint64_t counted = 0;
  CountingReader reader(inner, cancel, [&](uint64_t n) { counted += n; });
  uint8_t buf[4];
  ASSERT_EQ(*reader.read(buf, 4), 4u);
  EXPECT_EQ(counted, 4u);
  // The reader sees this change, so it consults the flag itself rather than a copy taken at
  // construction.
  cancel = true;
  auto refused = reader.read(buf, 4);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), Error::Kind::cancelled);
  // The refused read never reached the inner reader, which still shows one call.
  EXPECT_EQ(inner.reads, 1);

  // Through copy_stream the cancellation error becomes the cancelled kind.
  StringWriter sink;
  CancelFlag copy_flag{false};
  // copy_flag is clear, yet the copy fails as cancelled because the reader's own refusal carries
  // that kind; a null callback is accepted.
  auto copied = copy_stream(reader, sink, copy_flag, nullptr);
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error().kind(), Error::Kind::cancelled);
}

// A source that gives its bytes in small reads and then fails, as a decoder meeting damage does.
class FailingAfter : public ByteReader {
 public:
  explicit FailingAfter(std::string data) : data_(std::move(data)) {}
  // Gives at most 1000 bytes per call and never returns 0: after the last byte every call fails as
  // corrupt.
  Result<size_t> read(uint8_t* buf, size_t n) override {
    if (pos_ == data_.size()) return Error::corrupt("damaged after the data");
    n = std::min({n, size_t{1000}, data_.size() - pos_});
    std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

TEST(ReadAhead, GivesTheBytesThenTheFailureInOrderAndStopsWhenDropped) {
  std::string data(300000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  auto reader = read_ahead(std::make_unique<FailingAfter>(data));
  std::string got;
  uint8_t buf[4096];
  for (;;) {
    auto r = reader->read(buf, sizeof buf);
    if (!r) {
      EXPECT_EQ(r.error().kind(), Error::Kind::corrupt);
      break;
    }
    // A read of 0 before the error would mean the read-ahead lost the failure and reported a
    // normal end.
    ASSERT_GT(*r, 0u) << "the end came before the failure";
    got.append(reinterpret_cast<const char*>(buf), *r);
  }
  EXPECT_EQ(got, data);

  // Dropped part way, with its thread waiting for room: the drop stops and joins it.
  auto endless = read_ahead(std::make_unique<StringReader>(std::string(10 << 20, 'x')));
  // One small read starts the background thread, which then fills its buffer from the 10 MiB
  // source and waits; reset must stop and join it, or the test hangs.
  ASSERT_TRUE(endless->read(buf, 10).ok());
  endless.reset();

  auto empty = read_ahead(std::make_unique<StringReader>(""));
  // An empty source gives a plain end of data, not an error.
  EXPECT_EQ(*empty->read(buf, sizeof buf), 0u);
}

TEST(CheckDestSources, RefusesDestinationInsideASource) {
  Scratch s;
  fs::create_directories(s / "src" / "sub");
  fs::create_directories(s / "src" / "sub2");
  auto in = s.write("src/sub/in.txt", "x");
  auto dest = s / "src" / "sub" / "out.zip";
  // The missing source does not stop the check; the refusal comes from s/src, which contains the
  // destination, and the message ends with the destination path.
  auto refused = check_dest_sources(dest, {s / "nonexistent", s / "src"});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), Error::Kind::other);
  EXPECT_EQ(refused.error().display(), "压缩包不能保存为源文件本身或源文件夹内：" + dest.string());
  EXPECT_FALSE(check_dest_sources(in, {in}).ok());  // the archive would replace its own source
  EXPECT_TRUE(check_dest_sources(dest, {s / "src" / "sub2"}).ok());
  EXPECT_TRUE(check_dest_sources(dest, {in}).ok());
  // sub is a name prefix of sub2 but not its parent, so a destination in sub2 is allowed.
  EXPECT_TRUE(check_dest_sources(s / "src" / "sub2" / "x.zip", {s / "src" / "sub"}).ok());
}
