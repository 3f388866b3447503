// The formats read through libarchive, made by Debian's own tools: found by their content, listed,
// tested and extracted through the engine's front door exactly as bsdtar extracts them; a damaged
// copy of each ends in a corrupt answer; editing is refused. (No Debian tool writes LHA, nor a
// cabinet compressed with LZX: those two are written byte by byte.)
#include <gtest/gtest.h>

#include <set>

#include "engine.h"
#include "tar_test_util.h"

using namespace vellox;
using namespace vxtest;

namespace {

struct Case {
  const char* label;
  std::string make;  // shell command run in the scratch folder, writing `file` from src/
  const char* file;
  Format format;
  const char* tool;  // the one the command needs beyond the shell
  bool folders_only_implied = false;  // the format stores no folder entries of its own (ar, cab)
};

const char* kRpmSpec = R"(Name: vxtest
Version: 1
Release: 1
Summary: test
License: MIT
BuildArch: noarch
%description
test
%install
mkdir -p %{buildroot}/opt
cp -r %{src}/docs %{buildroot}/opt/
%files
/opt/docs
)";

// An LHA file of two stored (-lh0-) members under level-0 headers, written byte by byte.
const char* kLhaWriter = R"(python3 -c '
import struct
def crc16(d):
    c = 0
    for b in d:
        c ^= b
        for _ in range(8):
            c = (c >> 1) ^ 0xA001 if c & 1 else c >> 1
    return c
out = b""
for name in (b"docs/readme.txt", b"docs/big.bin"):
    data = open(b"src/" + name, "rb").read()
    h = b"-lh0-" + struct.pack("<IIIBBB", len(data), len(data), 0x4B6A9B5A, 0x20, 0, len(name)) + name
    h += struct.pack("<H", crc16(data))
    out += bytes([len(h), sum(h) & 255]) + h + data
open("out.lzh", "wb").write(out + b"\0")
')";

// A cabinet whose one folder is LZX-compressed (a 32 KiB window) as a single uncompressed LZX
// block: the block header, the three repeated offsets, then the bytes, cut into 32 KiB frames.
const char* kLzxCabWriter = R"(python3 -c '
import struct
names = (b"docs/readme.txt", b"docs/big.bin")
datas = [open(b"src/" + n, "rb").read() for n in names]
raw = b"".join(datas)
v = (3 << 24 | len(raw)) << 4
stream = struct.pack("<HHIII", v >> 16, v & 0xFFFF, 1, 1, 1) + raw + b"\0" * (len(raw) % 2)
blocks, at, done = [], 0, 0
while done < len(raw):
    out = min(32768, len(raw) - done)
    take = out + (16 if done == 0 else 0) + (len(raw) % 2 if done + out == len(raw) else 0)
    blocks.append(struct.pack("<IHH", 0, take, out) + stream[at:at + take])
    at += take
    done += out
files, offset = b"", 0
for n, d in zip(names, datas):
    files += struct.pack("<IIHHHH", len(d), offset, 0, 0x5A21, 0x6000, 0x20) + n + b"\0"
    offset += len(d)
head = 36 + 8 + len(files)
body = b"".join(blocks)
out = b"MSCF" + struct.pack("<IIIIIBBHHHHH", 0, head + len(body), 0, 44, 0, 3, 1, 1, len(names), 0, 0, 0)
out += struct.pack("<IHH", head, len(blocks), 0x0F03) + files + body
open("lzx.cab", "wb").write(out)
')";

const Case kCases[] = {
    {"lha level 0", kLhaWriter, "out.lzh", Format::lha, "python3", true},
    {"iso joliet rock ridge", "genisoimage -quiet -J -R -o out.iso src", "out.iso", Format::iso, "genisoimage"},
    {"iso joliet", "genisoimage -quiet -J -o joliet.iso src", "joliet.iso", Format::iso, "genisoimage"},
    {"iso zisofs", "mkzftree src zsrc && genisoimage -quiet -R -z -o zisofs.iso zsrc", "zisofs.iso", Format::iso,
     "mkzftree"},
    {"cpio newc", "(cd src && find docs | cpio --quiet -o -H newc) > newc.cpio", "newc.cpio", Format::cpio, "cpio"},
    {"cpio crc", "(cd src && find docs | cpio --quiet -o -H crc) > crc.cpio", "crc.cpio", Format::cpio, "cpio"},
    {"cpio odc", "(cd src && find docs | cpio --quiet -o -H odc) > odc.cpio", "odc.cpio", Format::cpio, "cpio"},
    {"cpio binary", "(cd src && find docs | cpio --quiet -o -H bin) > bin.cpio", "bin.cpio", Format::cpio, "cpio"},
    {"ar", "(cd src/docs && ar rc ../../out.a readme.txt big.bin) && mv out.a out.ar", "out.ar", Format::ar, "ar", true},
    {"deb", "printf '2.0\\n' > debian-binary && tar -czf control.tar.gz -C src docs/readme.txt && "
            "tar -cJf data.tar.xz -C src docs && ar rc out.deb debian-binary control.tar.gz data.tar.xz",
     "out.deb", Format::ar, "ar", true},
    {"rpm", std::string("printf '%s' '") + kRpmSpec + "' > vx.spec && rpmbuild --quiet --define \"_topdir $PWD/rpm\" "
                                                      "--define \"src $PWD/src\" -bb vx.spec >/dev/null 2>&1 && "
                                                      "cp rpm/RPMS/noarch/*.rpm out.rpm",
     "out.rpm", Format::rpm, "rpmbuild"},
    {"xar", "bsdtar --format xar -cf out.xar -C src docs", "out.xar", Format::xar, "bsdtar"},
    {"cab mszip", "(cd src && gcab -c -z ../out.cab docs/readme.txt docs/big.bin docs/中文.txt)", "out.cab", Format::cab,
     "gcab", true},
    {"cab stored", "(cd src && gcab -c ../stored.cab docs/readme.txt docs/big.bin)", "stored.cab", Format::cab, "gcab",
     true},
    {"cab lzx", kLzxCabWriter, "lzx.cab", Format::cab, "python3", true},
};

// The paths and sizes of an extracted tree, for a readable message when two trees differ.
std::string names_of(const std::map<std::string, std::string>& files) {
  std::string out;
  for (const auto& [path, content] : files) out += path + " (" + std::to_string(content.size()) + ") ";
  return out;
}

class LibarchiveFormats : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_tool("bsdtar")) GTEST_SKIP() << "bsdtar is not installed";
    write_file(scratch_ / "src/docs/readme.txt", "hello, disc\n");
    write_file(scratch_ / "src/docs/big.bin", payload(300000, 5));
    write_file(scratch_ / "src/docs/中文.txt", "中文内容\n");
    write_file(scratch_ / "src/docs/sub/deep.txt", "deep\n");
  }

  // Extracts with bsdtar: what every case must match.
  std::map<std::string, std::string> oracle(const fs::path& archive, const std::string& label) {
    fs::path dest = scratch_ / "oracle" / label;
    fs::create_directories(dest);
    EXPECT_TRUE(run("LC_ALL=C.UTF-8 bsdtar -xf " + shell_quote(archive.string()) + " -C " + shell_quote(dest.string()) + " 2>/dev/null"));
    return files_below(dest);
  }

  Scratch scratch_;
  CancelFlag no_cancel{false};
};

}  // namespace

TEST_F(LibarchiveFormats, DebianToolsArchivesReadAsBsdtarReadsThem) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    if (!have_tool(c.tool)) {
      ADD_FAILURE() << c.tool << " is not installed (scripts/install-deps.sh installs it)";
      continue;
    }
    ASSERT_TRUE(run("cd " + shell_quote(scratch_.path().string()) + " && " + c.make)) << c.make;
    const fs::path archive = scratch_ / c.file;

    // By content alone, whatever the name.
    fs::copy_file(archive, scratch_ / "unnamed", fs::copy_options::overwrite_existing);
    EXPECT_EQ(probe(scratch_ / "unnamed"), c.format);
    EXPECT_EQ(probe(archive), c.format);

    auto info = list(archive, {});
    ASSERT_TRUE(info.ok()) << info.error().display();
    EXPECT_EQ(info->format, c.format);
    std::set<std::string> paths;
    for (const auto& e : info->entries) paths.insert(e.path);
    const std::string inside = c.format == Format::rpm ? "opt/docs/" : "docs/";
    if (std::string(c.label) == "deb") {
      EXPECT_EQ(paths, (std::set<std::string>{"debian-binary", "control.tar.gz", "data.tar.xz"}));
    } else if (c.format == Format::ar) {
      EXPECT_EQ(paths, (std::set<std::string>{"readme.txt", "big.bin"}));
    } else {
      EXPECT_TRUE(paths.count(inside + "readme.txt")) << inside;
      EXPECT_TRUE(paths.count(inside + "big.bin"));
      if (!c.folders_only_implied) {
        EXPECT_TRUE(paths.count(inside + "sub/deep.txt"));
        EXPECT_TRUE(paths.count(inside + "中文.txt"));
      }
    }

    auto tested = test(archive, {});
    ASSERT_TRUE(tested.ok()) << tested.error().display();

    ExtractOptions x;
    x.dest = (scratch_ / "ours" / c.label).string();
    std::vector<Progress> reports;
    auto done = extract(archive, x, no_cancel, [&](Progress p) { reports.push_back(std::move(p)); });
    ASSERT_TRUE(done.ok()) << done.error().display();
    EXPECT_TRUE(done->warnings.empty()) << done->warnings.front();
    const auto ours = files_below(x.dest), theirs = oracle(archive, c.label);
    EXPECT_TRUE(ours == theirs) << "ours: " << names_of(ours) << "\nbsdtar: " << names_of(theirs);
    // bsdtar could share a fault with us: the data is the source's (a compressed disc image or
    // cabinet decoded, not copied out as stored).
    if (c.format != Format::ar) {
      auto big = ours.find(inside + "big.bin");
      EXPECT_TRUE(big != ours.end() && big->second == read_file(scratch_ / "src/docs/big.bin"));
    }
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().bytes_done, done->bytes);
    // A package's payload opens as the archive it is, as the window opens it from the package.
    if (std::string(c.label) == "deb") {
      auto payload = list(fs::path(x.dest) / "data.tar.xz", {});
      ASSERT_TRUE(payload.ok()) << payload.error().display();
      EXPECT_EQ(payload->format, Format::tar_xz);
      std::set<std::string> inner;
      for (const auto& e : payload->entries) inner.insert(e.path);
      EXPECT_TRUE(inner.count("docs/big.bin") && inner.count("docs/sub/deep.txt")) << inner.size();
    }

    UpdateOptions edit;
    edit.path = archive.string();
    edit.remove = {0};
    EXPECT_EQ(update(edit, no_cancel, {}).error().display(),
              "不支持的格式：" + std::string(format_label(c.format)) + " 压缩包只能读取，不能修改");

    // Cut short: a corrupt answer from every operation that reads the data, and no crash.
    const fs::path cut = scratch_ / (std::string("cut-") + c.file);
    std::string bytes = read_file(archive);
    write_file(cut, bytes.substr(0, bytes.size() / 3));
    auto cut_tested = test(cut, {});
    ASSERT_FALSE(cut_tested.ok());
    EXPECT_EQ(cut_tested.error().kind(), Error::Kind::corrupt) << cut_tested.error().display();
    x.dest = (scratch_ / "cut-out" / c.label).string();
    auto cut_done = extract(cut, x, no_cancel, {});
    ASSERT_FALSE(cut_done.ok());
    EXPECT_EQ(cut_done.error().kind(), Error::Kind::corrupt) << cut_done.error().display();
  }
}

// Cancelled from the first progress report, extraction stops and says so.
TEST_F(LibarchiveFormats, CancellationStopsTheExtraction) {
  if (!have_tool("genisoimage")) GTEST_SKIP() << "genisoimage is not installed";
  ASSERT_TRUE(run("cd " + shell_quote(scratch_.path().string()) + " && genisoimage -quiet -J -R -o c.iso src"));
  CancelFlag cancel{false};
  ExtractOptions x;
  x.dest = (scratch_ / "cancelled").string();
  auto done = extract(scratch_ / "c.iso", x, cancel, [&](Progress) { cancel.store(true); });
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().kind(), Error::Kind::cancelled);
}

namespace {

// A "newc" cpio member: the header's thirteen hex fields, the name, the data, each padded.
std::string newc_member(const std::string& name, uint32_t mode, const std::string& data,
                        uint64_t declared_name_size = 0) {
  const uint64_t name_size = declared_name_size ? declared_name_size : name.size() + 1;
  const uint64_t fields[] = {1, mode, 0, 0, 1, 0, data.size(), 0, 0, 0, 0, name_size, 0};
  std::string out = "070701";
  char hex[9];
  for (uint64_t f : fields) {
    std::snprintf(hex, sizeof hex, "%08llX", static_cast<unsigned long long>(f));
    out += hex;
  }
  out += name + '\0';
  while (out.size() % 4) out += '\0';
  out += data;
  while (out.size() % 4) out += '\0';
  return out;
}

// An RPM package holding `payload` uncompressed: the lead and two empty headers.
std::string rpm_around(const std::string& payload) {
  std::string lead(96, '\0');
  lead.replace(0, 4, "\xED\xAB\xEE\xDB");
  const std::string empty_header("\x8E\xAD\xE8\x01\0\0\0\0\0\0\0\0\0\0\0\0", 16);
  return lead + empty_header + empty_header + payload;
}

}  // namespace

// A cpio header may declare a name of up to 4 GiB, which libarchive would allocate whole: such a
// header is damage, found before libarchive reads it, where the member boundaries put it and past
// bytes it has to skip; in a .cpio and in an RPM package's payload alike.
TEST_F(LibarchiveFormats, CpioNamesBeyondAnyFileSystemAreDamage) {
  const std::string intact = newc_member("docs/readme.txt", 0100644, "hello\n");
  const std::string huge_name = newc_member("x", 0100644, "", uint64_t{0xAAAAAAAA});
  const std::string trailer = newc_member("TRAILER!!!", 0, "");
  struct Hostile {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"after a member", intact + huge_name + std::string(2048, 'x')},
      {"after damage", intact + "garbage" + huge_name + std::string(2048, 'x')},
      {"in a package", rpm_around(intact + huge_name + std::string(2048, 'x'))},
  };
  for (const Hostile& h : cases) {
    SCOPED_TRACE(h.label);
    const fs::path file = scratch_ / "hostile";
    write_file(file, h.bytes);
    auto listed = list(file, {});
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error().kind(), Error::Kind::corrupt);
    EXPECT_NE(listed.error().display().find("cpio 条目名长度超出限制"), std::string::npos) << listed.error().display();
  }
  // The same members, sound, read as ever: the check follows the member boundaries.
  write_file(scratch_ / "sound.rpm", rpm_around(intact + newc_member("docs/b.txt", 0100644, "0707010000") + trailer));
  auto listed = list(scratch_ / "sound.rpm", {});
  ASSERT_TRUE(listed.ok()) << listed.error().display();
  ASSERT_EQ(listed->entries.size(), 2u);
  EXPECT_EQ(listed->entries[1].path, "docs/b.txt");
}

// A set of two stored cabinets, written byte by byte (no Debian tool writes one): set1.cab holds
// a.txt and the start of span.bin, set2.cab the rest of span.bin and tail.txt. libarchive reads
// one cabinet at a time and cannot join span.bin's pieces: the files wholly inside a cabinet are
// read, and span.bin gets an answer naming the cabinet holding its other piece, or the missing one.
const char* kCabinetSetWriter = R"(python3 -c '
import struct
def cab(files, data, prev=None, nxt=None, index=0):
    names = (prev + b"\0disk1\0" if prev else b"") + (nxt + b"\0disk2\0" if nxt else b"")
    table = b"".join(struct.pack("<IIHHHH", size, at, folder, 0x5A21, 0x6000, 0x20) + name + b"\0"
                     for name, size, at, folder in files)
    head = 36 + len(names) + 8
    total = head + len(table) + 8 + len(data)
    return (b"MSCF" + struct.pack("<IIIIIBBHHHHH", 0, total, 0, head, 0, 3, 1, 1, len(files),
                                  (1 if prev else 0) | (2 if nxt else 0), 7, index)
            + names + struct.pack("<IHH", head + len(table), 1, 0) + table
            + struct.pack("<IHH", 0, len(data), len(data)) + data)
a, span, tail = b"alpha\n", bytes(range(256)) * 40, b"tail\n"
folder = a + span + tail
cut = len(a) + 4000
open("set1.cab", "wb").write(cab([(b"a.txt", len(a), 0, 0), (b"span.bin", len(span), len(a), 0xFFFE)],
                                 folder[:cut], nxt=b"set2.cab"))
open("set2.cab", "wb").write(cab([(b"span.bin", len(span), len(a), 0xFFFD),
                                  (b"tail.txt", len(tail), len(a) + len(span), 0)],
                                 folder[cut:], prev=b"set1.cab", index=1))
')";

TEST_F(LibarchiveFormats, CabinetSetsNameThePieceAFileSpanningCabinetsLacks) {
  if (!have_tool("python3")) GTEST_SKIP() << "python3 is not installed";
  ASSERT_TRUE(run("cd " + shell_quote(scratch_.path().string()) + " && " + kCabinetSetWriter));
  const fs::path first = scratch_ / "set1.cab", second = scratch_ / "set2.cab";

  auto info = list(first, {});
  ASSERT_TRUE(info.ok()) << info.error().display();
  ASSERT_EQ(info->entries.size(), 2u);
  EXPECT_EQ(info->entries[1].path, "span.bin");

  // A file wholly inside its cabinet is read as from any cabinet.
  ExtractOptions x;
  x.dest = (scratch_ / "whole").string();
  x.entries = std::vector<uint64_t>{0};
  auto one = extract(first, x, no_cancel, {});
  ASSERT_TRUE(one.ok()) << one.error().display();
  EXPECT_EQ(read_file(scratch_ / "whole/a.txt"), "alpha\n");

  struct Spanning {
    const char* label;
    fs::path archive;
    bool remove_other;
    Error::Kind kind;
    std::string text;
  };
  const Spanning cases[] = {
      {"first, set complete", first, false, Error::Kind::unsupported,
       "不支持的格式：多卷 CAB 压缩包中跨卷的文件暂不能读取：span.bin（其余部分在 set2.cab）"},
      {"second, set complete", second, false, Error::Kind::unsupported,
       "不支持的格式：多卷 CAB 压缩包中跨卷的文件暂不能读取：span.bin（其余部分在 set1.cab）"},
      {"first, second missing", first, true, Error::Kind::other, "缺少第 2 卷，无法解压 span.bin"},
      {"second, first missing", second, true, Error::Kind::other, "缺少第 1 卷，无法解压 span.bin"},
  };
  for (const Spanning& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path other = c.archive == first ? second : first, aside = scratch_ / "aside.cab";
    if (c.remove_other) fs::rename(other, aside);
    auto tested = test(c.archive, {});
    ASSERT_FALSE(tested.ok());
    EXPECT_EQ(tested.error().kind(), c.kind);
    EXPECT_EQ(tested.error().display(), c.text);
    x.dest = (scratch_ / "all" / c.label).string();
    x.entries.reset();
    auto all = extract(c.archive, x, no_cancel, {});
    ASSERT_FALSE(all.ok());
    EXPECT_EQ(all.error().display(), c.text);
    if (c.remove_other) fs::rename(aside, other);
  }
}
