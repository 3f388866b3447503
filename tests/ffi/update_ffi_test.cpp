// Editing archives through vx_update, checked by independent readers: after each edit 7zz,
// unzip, GNU tar and bsdtar read the result and find exactly the expected contents. Every
// refusal and every failure (cancellation, full disk, a killed process) leaves the archive
// byte-identical with no temporary file beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "../engine/tar_test_util.h"
#include "formats/zip/reader.h"
#include "ffi_call.h"
#include "vellox.h"

using nlohmann::json;
using vxffi::call;
using namespace vxtest;

namespace {

// Index of the entry listed under `path`.
uint64_t index_of(const std::string& archive, const std::string& path, const json& extra = json::object()) {
  // Extra request keys, such as a password, are sent along with the listing request.
  json request = extra;
  request["path"] = archive;
  json listed = call(vx_list, request);
  for (const auto& e : listed["entries"])
    if (e["path"] == path) return e["index"].get<uint64_t>();
  // Records a failure but still returns 0, so the calling test goes on with the first index.
  ADD_FAILURE() << "no entry " << path << " in " << listed.dump();
  return 0;
}

// Names in the folder that an update may have left behind.
std::vector<std::string> leftovers(const fs::path& dir) {
  // Looks only at the top level of dir, the folder beside the archive, for names that carry the
  // temporary marker.
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find("vellox-tmp") != std::string::npos) out.push_back(e.path().string());
  return out;
}

struct Kind {
  std::string name;       // archive suffix
  std::string make;       // shell command run in the source folder; $A is the archive
  // Each command runs in its own shell with $A set to the archive; some also test the archive
  // after extracting it.
  std::string extracts[2];  // independent readers extracting $A into the current folder
};
// Lets gtest print a parameter by its suffix in failure messages.
void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

// Each archive is made by the usual tool for its format, and each is read back by two other
// programs.
const Kind kKinds[] = {
    {"zip", "zip -qr \"$A\" docs", {"unzip -qo \"$A\" && unzip -tq \"$A\" >/dev/null", "7zz x -y -bd \"$A\" >/dev/null && 7zz t \"$A\" >/dev/null"}},
    {"tar", "tar cf \"$A\" docs", {"tar xf \"$A\"", "bsdtar xf \"$A\""}},
    {"tar.gz", "tar czf \"$A\" docs", {"tar xzf \"$A\"", "bsdtar xf \"$A\""}},
    {"tar.bz2", "tar cjf \"$A\" docs", {"tar xjf \"$A\"", "bsdtar xf \"$A\""}},
    {"tar.xz", "tar cJf \"$A\" docs", {"tar xJf \"$A\"", "bsdtar xf \"$A\""}},
    {"tar.zst", "tar --zstd -cf \"$A\" docs", {"tar --zstd -xf \"$A\"", "bsdtar xf \"$A\""}},
    {"7z", "7zz a -bd -ms=on \"$A\" docs >/dev/null", {"7zz x -y -bd \"$A\" >/dev/null && 7zz t \"$A\" >/dev/null", "bsdtar xf \"$A\""}},
};

// Both readers extract the archive and find exactly `expected`.
void expect_contents(const Kind& kind, const fs::path& archive, const std::map<std::string, std::string>& expected,
                     const std::string& step) {
  // Each reader extracts into a fresh folder, so files from one reader cannot satisfy the other.
  for (const std::string& extract : kind.extracts) {
    Scratch out;
    // A is set in the same shell that runs the command, so "$A" expands there.
    std::string cmd = "cd " + shell_quote(out.path().string()) + " && A=" + shell_quote(archive.string()) + " && " + extract;
    ASSERT_TRUE(run(cmd)) << step << ": " << extract;
    EXPECT_EQ(files_below(out.path()), expected) << step << ": " << extract;
  }
}

class UpdateRoundTrip : public ::testing::TestWithParam<Kind> {};

TEST_P(UpdateRoundTrip, AddDeleteRenameReadByOtherTools) {
  const Kind& kind = GetParam();
  Scratch dir;
  // The source tree, with two files large enough to span several blocks of compressed data.
  std::map<std::string, std::string> expected = {
      {"docs/a.txt", "alpha"},
      {"docs/old/b.bin", payload(150000, 2)},
      {"docs/old/c.txt", "cee"},
      {"docs/keep/d.txt", payload(90000, 4)},
  };
  for (const auto& [rel, content] : expected) write_file(dir / ("src/" + rel), content);
  fs::path archive = dir / ("t." + kind.name);
  // Built from inside src, so the stored paths start with docs/.
  ASSERT_TRUE(run("cd " + shell_quote((dir / "src").string()) + " && A=" + shell_quote(archive.string()) + " && " + kind.make));
  ::chmod(archive.c_str(), 0640);

  // Adding a folder adds its tree, under the folder asked for.
  write_file(dir / "new/photos/p.jpg", payload(70000, 9));
  // Adding the photos folder into docs/keep puts its tree under docs/keep/photos: 2 files of 70000
  // + 5 = 70005 bytes.
  write_file(dir / "new/photos/deep/q.txt", "queue");
  json added = call(vx_update, {{"path", archive.string()},
                                {"add", {{{"source", (dir / "new/photos").string()}, {"folder", "docs/keep"}}}}});
  ASSERT_TRUE(added["ok"].get<bool>()) << added.dump();
  EXPECT_EQ(added["files"], 2);
  EXPECT_EQ(added["bytes"], 70005);
  expected["docs/keep/photos/p.jpg"] = payload(70000, 9);
  expected["docs/keep/photos/deep/q.txt"] = "queue";
  expect_contents(kind, archive, expected, "add");

  // Deleting a folder deletes what is inside it.
  json deleted = call(vx_update, {{"path", archive.string()}, {"delete", {index_of(archive.string(), "docs/old")}}});
  ASSERT_TRUE(deleted["ok"].get<bool>()) << deleted.dump();
  // Deleting the folder entry docs/old also removes the two files below it.
  expected.erase("docs/old/b.bin");
  expected.erase("docs/old/c.txt");
  expect_contents(kind, archive, expected, "delete");

  // Renaming a file, and a folder with what is inside it.
  json renamed = call(vx_update, {{"path", archive.string()},
                                  {"rename", {{{"index", index_of(archive.string(), "docs/a.txt")}, {"name", "docs/文件.txt"}},
                                              {{"index", index_of(archive.string(), "docs/keep/photos")}, {"name", "pics"}}}}});
  ASSERT_TRUE(renamed["ok"].get<bool>()) << renamed.dump();
  // One request renames a file to a non-ASCII name and moves the docs/keep/photos folder to the
  // top level as pics, carrying its files along; both indices were looked up before the request.
  expected["docs/文件.txt"] = expected["docs/a.txt"];
  expected.erase("docs/a.txt");
  expected["pics/p.jpg"] = expected["docs/keep/photos/p.jpg"];
  expected["pics/deep/q.txt"] = "queue";
  expected.erase("docs/keep/photos/p.jpg");
  expected.erase("docs/keep/photos/deep/q.txt");
  expect_contents(kind, archive, expected, "rename");

  struct stat st {};
  // After three edits the archive keeps the 0640 mode set when it was made, and no temporary file
  // is left.
  ASSERT_EQ(::stat(archive.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

// A file added where the archive holds one of the same path: replaced, skipped, or stored under
// the first free keep-both name, each named in the warnings.
TEST_P(UpdateRoundTrip, AddOntoAStoredFileFollowsThePolicy) {
  // Each policy is tried on the same setup, where docs/a.txt and docs/a (1).txt exist and a new
  // a.txt is added into docs.
  const Kind& kind = GetParam();
  struct Case {
    std::string policy;
    std::map<std::string, std::string> expected;
    std::vector<std::string> warnings;
  };
  // Overwrite replaces the file without a warning, skip keeps it and warns, and rename picks "a
  // (2).txt" because "a (1).txt" is already taken.
  const Case cases[] = {
      {"overwrite", {{"docs/a.txt", "new"}, {"docs/a (1).txt", "one"}}, {}},
      {"skip", {{"docs/a.txt", "alpha"}, {"docs/a (1).txt", "one"}}, {"已跳过同名文件：docs/a.txt"}},
      {"rename", {{"docs/a.txt", "alpha"}, {"docs/a (1).txt", "one"}, {"docs/a (2).txt", "new"}},
       {"已保留两者：docs/a.txt 另存为 docs/a (2).txt"}},
  };
  for (const Case& c : cases) {
    // A fresh folder and archive for each policy, since each edit changes the archive.
    Scratch dir;
    write_file(dir / "src/docs/a.txt", "alpha");
    write_file(dir / "src/docs/a (1).txt", "one");
    write_file(dir / "new/a.txt", "new");
    fs::path archive = dir / ("t." + kind.name);
    ASSERT_TRUE(run("cd " + shell_quote((dir / "src").string()) + " && A=" + shell_quote(archive.string()) + " && " + kind.make));
    json answer = call(vx_update, {{"path", archive.string()},
                                   {"overwrite", c.policy},
                                   {"add", {{{"source", (dir / "new/a.txt").string()}, {"folder", "docs"}}}}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << c.policy << ": " << answer.dump();
    EXPECT_EQ(answer["warnings"], json(c.warnings)) << c.policy;
    expect_contents(kind, archive, c.expected, c.policy);
    EXPECT_TRUE(leftovers(dir.path()).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, UpdateRoundTrip, ::testing::ValuesIn(kKinds),
                         [](const auto& info) {
                           // Dots are replaced with underscores so that each suffix can form a
                           // valid gtest parameter name.
                           std::string n = info.param.name;
                           for (char& c : n) c = c == '.' ? '_' : c;
                           return n;
                         });

// Requests the engine refuses, each leaving the archive exactly as it was.
TEST(Update, RefusalsLeaveTheArchiveUntouched) {
  // Builds one archive of each kind the editor must refuse; after each refused request, the bytes
  // must be unchanged.
  Scratch dir;
  write_file(dir / "src/docs/a.txt", "alpha");
  write_file(dir / "src/docs/b.txt", "beta");
  fs::path zip = dir / "t.zip";
  ASSERT_TRUE(run("cd " + shell_quote((dir / "src").string()) + " && zip -qr " + shell_quote(zip.string()) + " docs"));
  fs::path secret = dir / "secret.zip";
  ASSERT_TRUE(run("cd " + shell_quote((dir / "src").string()) + " && 7zz a -bd -tzip -mem=AES256 -ppw " +
                  shell_quote(secret.string()) + " docs >/dev/null"));
  write_file(dir / "single.txt.gz", "");
  ASSERT_TRUE(run("printf data | gzip -c > " + shell_quote((dir / "single.txt.gz").string())));
  // A whole zip under a first-volume name.
  write_file(dir / "split.zip.001", read_file(zip));
  // A RAR-style signature followed by zero bytes, enough to be recognised by type.
  write_file(dir / "fake.rar", std::string("Rar!\x1a\x07\x01\x00", 8) + std::string(64, '\0'));
  // A wrong password that passes the ZipCrypto check byte of the first entry's header (one in 256 do).
  fs::path legacy = dir / "legacy.zip";
  // A ZipCrypto archive with password pw, used to look for a wrong password that is not caught
  // early.
  ASSERT_TRUE(run("cd " + shell_quote((dir / "src").string()) + " && zip -qr -P pw " + shell_quote(legacy.string()) + " docs"));
  std::string lucky;
  {
    // Reads the archive directly to try candidate passwords.
    auto file = vellox::RandomAccessFile::open(legacy);
    ASSERT_TRUE(file.ok());
    auto reader = vellox::zip::Reader::open(*file);
    ASSERT_TRUE(reader.ok());
    uint64_t first_file = 0;
    while (reader->files()[first_file].raw_name_is_dir()) ++first_file;
    // Tries up to 100000 candidates on the first entry that is not a folder, and keeps the first
    // one the header check accepts.
    for (int i = 0; i < 100000 && lucky.empty(); ++i)
      if (reader->open_entry(first_file, "guess" + std::to_string(i)).ok()) lucky = "guess" + std::to_string(i);
    ASSERT_FALSE(lucky.empty());
  }
  fs::path read_only = dir / "read-only.zip";
  fs::copy_file(zip, read_only);
  // Read-only for everyone, so replacing the archive must be refused before anything is written.
  fs::permissions(read_only, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  // Indices come from the plain zip; the read-only copy has the same content, so they fit it too.
  uint64_t a = index_of(zip.string(), "docs/a.txt");
  uint64_t b = index_of(zip.string(), "docs/b.txt");
  struct Case {
    std::string what;
    fs::path archive;
    json request;
    std::string code;
    // Checked as a substring, so an empty message accepts any text and only the code is checked.
    std::string message;  // the start of it
  };
  // Each case names its archive, the request without its path, the expected code, and the start of
  // the message.
  const Case cases[] = {
      {"rename onto an existing name", zip, {{"rename", {{{"index", a}, {"name", "docs/b.txt"}}}}}, "other", "已存在同名条目"},
      {"rename to ../x", zip, {{"rename", {{{"index", a}, {"name", "../x"}}}}}, "unsafe_path", ""},
      {"rename to an absolute path", zip, {{"rename", {{{"index", a}, {"name", "/etc/x"}}}}}, "unsafe_path", ""},
      {"add into an unsafe folder", zip, {{"add", {{{"source", (dir / "src/docs/a.txt").string()}, {"folder", "../up"}}}}}, "unsafe_path", ""},
      {"add the archive into itself", zip, {{"add", {{{"source", zip.string()}}}}}, "other", ""},
      {"add the folder holding the archive", zip, {{"add", {{{"source", dir.path().string()}}}}}, "other", ""},
      {"add onto a stored file without a policy", zip, {{"add", {{{"source", (dir / "src/docs/b.txt").string()}, {"folder", "docs"}}}}}, "exists", "压缩包中已有同名文件：docs/b.txt"},
      {"add a missing file", zip, {{"add", {{{"source", (dir / "nothing").string()}}}}}, "other", "源文件不存在"},
      {"delete an index past the end", zip, {{"delete", {99}}}, "other", "条目索引无效"},
      {"two renames onto one name", zip, {{"rename", {{{"index", a}, {"name", "c.txt"}}, {{"index", b}, {"name", "c.txt"}}}}}, "other", "已存在同名条目"},
      {"wrong password when adding", secret, {{"password", "nope"}, {"add", {{{"source", (dir / "src/docs/a.txt").string()}, {"folder", "x"}}}}}, "wrong_password", ""},
      {"RAR", dir / "fake.rar", {{"delete", {0}}}, "unsupported", "RAR 压缩包只能读取，不能修改"},
      {"single compressed stream", dir / "single.txt.gz", {{"delete", {0}}}, "unsupported", "单个压缩文件不是归档，不能修改"},
      {"split archive", dir / "split.zip.001", {{"delete", {0}}}, "unsupported", "分卷压缩包只能读取，不能修改"},
      {"a wrong password that passes the check byte", legacy, {{"password", lucky}, {"add", {{{"source", (dir / "src/docs/a.txt").string()}, {"folder", "x"}}}}}, "wrong_password", ""},
      {"a read-only archive", read_only, {{"delete", {a}}}, "other", "压缩包是只读文件，不能修改"},
      {"rename under a file", zip, {{"rename", {{{"index", b}, {"name", "docs/a.txt/b.txt"}}}}}, "other", "条目不能放在文件之下：docs/a.txt/b.txt"},
      {"add under a file", zip, {{"add", {{{"source", (dir / "src/docs/b.txt").string()}, {"folder", "docs/a.txt"}}}}}, "other", "条目不能放在文件之下：docs/a.txt/b.txt"},
  };
  for (const Case& c : cases) {
    std::string before = read_file(c.archive);
    json request = c.request;
    // The path is added here, so each case shares the same request shape.
    request["path"] = c.archive.string();
    json answer = call(vx_update, request);
    EXPECT_FALSE(answer["ok"].get<bool>()) << c.what << ": " << answer.dump();
    EXPECT_EQ(answer["code"], c.code) << c.what << ": " << answer.dump();
    EXPECT_NE(answer["message"].get<std::string>().find(c.message), std::string::npos) << c.what << ": " << answer.dump();
    // A refusal is never reported as a cancellation.
    EXPECT_EQ(answer["cancelled"], false) << c.what;
    EXPECT_EQ(read_file(c.archive), before) << c.what;
  }
  // Checked once after all the cases, on the folder holding every archive used.
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

// Stored entries are copied still encrypted, and need no password for that; new files are
// encrypted like the others when the password is given.
TEST(Update, EncryptedZipEntriesStayEncrypted) {
  // An AES archive made with 7zz and a ZipCrypto one made with zip, both with password pw.
  Scratch dir;
  write_file(dir / "src/docs/a.txt", payload(40000, 1));
  write_file(dir / "src/docs/b.txt", "beta");
  write_file(dir / "plus.txt", "plus");
  fs::path aes = dir / "aes.zip";
  fs::path legacy = dir / "legacy.zip";
  ASSERT_TRUE(run("cd " + shell_quote((dir / "src").string()) + " && 7zz a -bd -tzip -mem=AES256 -ppw " +
                  shell_quote(aes.string()) + " docs >/dev/null"));
  ASSERT_TRUE(run("cd " + shell_quote((dir / "src").string()) + " && zip -qr -P pw " + shell_quote(legacy.string()) + " docs"));

  // Renaming in the ZipCrypto archive succeeds without a password, and unzip still decrypts the
  // renamed entry with pw.
  json renamed = call(vx_update, {{"path", legacy.string()},
                                  {"rename", {{{"index", index_of(legacy.string(), "docs/b.txt")}, {"name", "docs/c.txt"}}}}});
  ASSERT_TRUE(renamed["ok"].get<bool>()) << renamed.dump();
  EXPECT_TRUE(run("unzip -tq -P pw " + shell_quote(legacy.string()) + " >/dev/null"));
  EXPECT_EQ(capture("unzip -p -P pw " + shell_quote(legacy.string()) + " docs/c.txt"), "beta");

  // Deleting from the AES archive needs no password either; only adding a file needs one.
  json deleted = call(vx_update, {{"path", aes.string()}, {"delete", {index_of(aes.string(), "docs/b.txt")}}});
  ASSERT_TRUE(deleted["ok"].get<bool>()) << deleted.dump();
  json added = call(vx_update, {{"path", aes.string()}, {"password", "pw"}, {"add", {{{"source", (dir / "plus.txt").string()}}}}});
  ASSERT_TRUE(added["ok"].get<bool>()) << added.dump();
  EXPECT_TRUE(run("7zz t -bd -ppw " + shell_quote(aes.string()) + " >/dev/null"));
  // With the wrong password 7zz must fail, so the added file was encrypted too.
  EXPECT_FALSE(run("7zz t -bd -pwrong " + shell_quote(aes.string()) + " >/dev/null 2>&1"));
  json listed = call(vx_list, {{"path", aes.string()}});
  // Every file entry, the added one included, is reported as encrypted.
  for (const auto& e : listed["entries"])
    if (!e["is_dir"].get<bool>()) EXPECT_TRUE(e["encrypted"].get<bool>()) << e.dump();
  EXPECT_EQ(capture("7zz e -so -bd -ppw " + shell_quote(aes.string()) + " plus.txt 2>/dev/null"), "plus");
}

// An archive held open (as the application's listing holds it) reads on unchanged after the
// update has replaced it.
TEST(Update, OpenArchiveReadsOnAfterReplacement) {
  Scratch dir;
  write_file(dir / "src/a.txt", payload(300000, 3));
  write_file(dir / "b.txt", "bee");
  fs::path zip = dir / "t.zip";
  ASSERT_TRUE(run("cd " + shell_quote((dir / "src").string()) + " && zip -qr " + shell_quote(zip.string()) + " a.txt"));
  std::string before = read_file(zip);
  // Opened before the update; the edit writes a new file in the old one's place, so this stream
  // still reads the old bytes.
  std::ifstream held(zip, std::ios::binary);
  json added = call(vx_update, {{"path", zip.string()}, {"add", {{{"source", (dir / "b.txt").string()}}}}});
  ASSERT_TRUE(added["ok"].get<bool>()) << added.dump();
  std::string still(std::istreambuf_iterator<char>(held), {});
  EXPECT_EQ(still, before);
  EXPECT_NE(read_file(zip), before);
}

// A large file to add, so that an update runs long enough to be interrupted.
struct Interruptible {
  // Sources live in their own scratch folder; the archive lives in where, which can be a folder
  // with limits of its own.
  Scratch dir;
  fs::path archive;
  fs::path big;
  std::string before;

  explicit Interruptible(const fs::path& where, const std::string& name = "t.zip") {
    archive = where / name;
    write_file(dir / "src/a.txt", payload(100000, 5));
    std::string cmd = "cd " + shell_quote((dir / "src").string()) + " && ";
    // Any name other than t.zip is built as a tar.gz.
    cmd += name == "t.zip" ? "zip -qr " + shell_quote(archive.string()) + " a.txt" : "tar czf " + shell_quote(archive.string()) + " a.txt";
    EXPECT_TRUE(run(cmd));
    big = dir / "big.bin";
    // Text that compresses, so the work takes a while even where stored data would be copied in a blink.
    EXPECT_TRUE(run("head -c 48000000 /dev/urandom | base64 > " + shell_quote(big.string())));
    before = read_file(archive);
  }
  // Compression level 1 keeps the run long without making it slower than needed.
  json add_big() { return call(vx_update, {{"path", archive.string()}, {"level", 1}, {"add", {{{"source", big.string()}}}}}); }
};

TEST(Update, CancellationLeavesTheArchiveIdentical) {
  for (std::string name : {"t.zip", "t.tar.gz"}) {
    Scratch where;
    Interruptible job(where.path(), name);
    // Waits up to 2000 polls of 2 ms for progress from this update, then cancels whether or not it
    // has seen any.
    std::thread canceller([] {
      for (int i = 0; i < 2000; ++i) {
        char* p = vx_progress();
        json progress = json::parse(p);
        vx_free(p);
        // This update's own progress: the record of the one before stays readable until it starts.
        if (progress["running"].get<bool>() && progress["bytes_done"].get<uint64_t>() > 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      vx_cancel();
    });
    json answer = job.add_big();
    canceller.join();
    EXPECT_FALSE(answer["ok"].get<bool>()) << name << ": " << answer.dump();
    EXPECT_EQ(answer["code"], "cancelled") << name;
    EXPECT_EQ(answer["cancelled"], true) << name;
    // Both a zip and a tar.gz must be byte-identical after cancellation, with no temporary file
    // beside them.
    EXPECT_EQ(read_file(job.archive), job.before) << name;
    EXPECT_TRUE(leftovers(where.path()).empty()) << name;
  }
}

TEST(Update, FullDiskLeavesTheArchiveIdentical) {
  Scratch where;
  // An 8 MB tmpfs cannot hold the roughly 64 MB of added text, so the write fails partway through.
  if (::mount("tmpfs", where.path().c_str(), "tmpfs", 0, "size=8m") != 0) {
    GTEST_SKIP() << "a small tmpfs cannot be mounted here (needs root): " << std::strerror(errno);
  }
  struct Unmount {
    const fs::path& p;
    // Detaches the mount when the test leaves scope, even after a failed assertion.
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{where.path()};
  Interruptible job(where.path());
  json answer = job.add_big();
  EXPECT_FALSE(answer["ok"].get<bool>()) << answer.dump();
  // The full disk comes back as code io, and the old archive stays intact.
  EXPECT_EQ(answer["code"], "io") << answer.dump();
  EXPECT_EQ(read_file(job.archive), job.before);
  EXPECT_TRUE(leftovers(where.path()).empty());
}

// Where no unnamed temporary can be made, a killed edit leaves its named one behind: the next edit
// in that folder recognises the dead owner by the process id in the name and removes it.
TEST(Update, LeftoversOfADeadEditAreRemovedByTheNext) {
  // A zip holding a.txt, and a temporary file named after a process that has already exited.
  Scratch dir;
  write_file(dir / "src/a.txt", "alpha");
  fs::path zip = dir / "t.zip";
  ASSERT_TRUE(run("cd " + shell_quote((dir / "src").string()) + " && zip -q " + shell_quote(zip.string()) + " a.txt"));
  pid_t dead = ::fork();
  ASSERT_GE(dead, 0);
  // The child exits at once and is reaped, so its pid belongs to no running process when the next
  // edit checks it.
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  // The name joins a dot, the archive name, the marker, the dead pid and a hex suffix.
  const fs::path leftover = dir / (".t.zip.vellox-tmp-" + std::to_string(dead) + "-0123456789abcdef");
  write_file(leftover, "half an archive");
  // Any successful edit in the folder removes the leftover; adding a.txt under x does not collide
  // with the stored a.txt.
  json answer = call(vx_update, {{"path", zip.string()}, {"add", {{{"source", (dir / "src/a.txt").string()}, {"folder", "x"}}}}});
  ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
  EXPECT_FALSE(fs::exists(leftover));
}

TEST(Update, KilledProcessLeavesTheArchiveIdentical) {
  Scratch where;
  Interruptible job(where.path());
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child runs the update itself and leaves through _exit, so that gtest's teardown does not
  // run a second time in the child.
  if (child == 0) {
    char* text = vx_update(json{{"path", job.archive.string()}, {"level", 1}, {"add", {{{"source", job.big.string()}}}}}.dump().c_str());
    (void)text;
    ::_exit(0);
  }
  // Killed while it writes: as soon as it has the file being added open, the new archive is
  // growing beside the old one (a fixed wait is too long for a fast machine, too short for a busy one).
  auto reading_big = [&] {
    // Scans the child's open descriptors for one that links to the big source file.
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(child) + "/fd", ec))
      if (fs::read_symlink(fd.path(), ec) == job.big) return true;
    return false;
  };
  // Polls every 250 microseconds, up to about 5 seconds, then kills the child whether or not it
  // was seen.
  for (int i = 0; i < 20000 && !reading_big(); ++i) std::this_thread::sleep_for(std::chrono::microseconds(250));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // If the child exited normally, the update finished first and the test proves nothing.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the update finished before it could be killed";
  EXPECT_EQ(read_file(job.archive), job.before);
  EXPECT_TRUE(leftovers(where.path()).empty());
}

}  // namespace

namespace {

// A 7z archive with an encrypted header needs the password and keeps its header encrypted; a
// block with a multi-coder graph (BCJ2) is copied as it is.
TEST(Update, SevenZipHeaderEncryptionAndCoderGraphsSurvive) {
  // A 7z archive with an encrypted header, which cannot be listed or edited without the password.
  Scratch dir;
  write_file(dir / "src/docs/a.txt", payload(60000, 1));
  write_file(dir / "src/docs/b.txt", "beta");
  write_file(dir / "plus.txt", "plus");
  fs::path hidden = dir / "hidden.7z";
  ASSERT_TRUE(run("cd " + shell_quote((dir / "src").string()) + " && 7zz a -bd -mhe=on -ppw " + shell_quote(hidden.string()) +
                  " docs >/dev/null"));
  std::string before = read_file(hidden);
  // Without a password the edit is refused as password_required; a wrong one is refused as
  // wrong_password, and neither changes the archive.
  json refused = call(vx_update, {{"path", hidden.string()}, {"delete", {0}}});
  EXPECT_EQ(refused["code"], "password_required") << refused.dump();
  EXPECT_EQ(read_file(hidden), before);
  json wrong = call(vx_update, {{"path", hidden.string()}, {"password", "nope"}, {"delete", {0}}});
  EXPECT_EQ(wrong["code"], "wrong_password") << wrong.dump();
  EXPECT_EQ(read_file(hidden), before);

  // The index is found with the password, since the listing itself needs it.
  uint64_t b = index_of(hidden.string(), "docs/b.txt", {{"password", "pw"}});
  json changed = call(vx_update, {{"path", hidden.string()}, {"password", "pw"}, {"delete", {b}},
                                  {"add", {{{"source", (dir / "plus.txt").string()}, {"folder", "docs"}}}}});
  ASSERT_TRUE(changed["ok"].get<bool>()) << changed.dump();
  EXPECT_TRUE(run("7zz t -bd -ppw " + shell_quote(hidden.string()) + " >/dev/null"));
  EXPECT_FALSE(run("7zz l -bd -pwrong " + shell_quote(hidden.string()) + " >/dev/null 2>&1"));
  // After the edit, listing without a password still fails, so the header was written encrypted
  // again.
  EXPECT_EQ(call(vx_list, {{"path", hidden.string()}})["code"], "password_required");
  EXPECT_EQ(capture("7zz e -so -bd -ppw " + shell_quote(hidden.string()) + " docs/plus.txt 2>/dev/null"), "plus");

  fs::path graph = dir / "graph.7z";
  std::string program = payload(300000, 7);
  write_file(dir / "bin/prog", program);
  ASSERT_TRUE(run("cd " + shell_quote((dir / "bin").string()) + " && 7zz a -bd -mf=BCJ2 " + shell_quote(graph.string()) +
                  " prog >/dev/null"));
  // Confirms that 7zz really used BCJ2, so the rename below copies a multi-coder block.
  ASSERT_NE(capture("7zz l -slt " + shell_quote(graph.string())).find("BCJ2"), std::string::npos);
  // Renaming only the names leaves the block as it was; 7zz then tests it and returns the program
  // unchanged.
  json renamed = call(vx_update, {{"path", graph.string()}, {"rename", {{{"index", 0}, {"name", "tools/prog2"}}}}});
  ASSERT_TRUE(renamed["ok"].get<bool>()) << renamed.dump();
  EXPECT_TRUE(run("7zz t -bd " + shell_quote(graph.string()) + " >/dev/null"));
  EXPECT_EQ(capture("7zz e -so -bd " + shell_quote(graph.string()) + " tools/prog2 2>/dev/null"), program);
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

}  // namespace

namespace {

// New and renamed names follow the archive's own naming: GBK bytes without the UTF-8 flag in an
// archive written that way. More entries than the classic end record can count get ZIP64 records.
// A sparse member stays sparse through an edit: its holes are left out of the new archive as the
// original left them out, and both GNU tar and bsdtar read back the same file.
TEST(Update, TarSparseMembersStaySparse) {
  // A 64 MiB file that is a hole except for four bytes at its end.
  Scratch dir;
  const fs::path sparse = dir / "src/sparse.img";
  write_file(sparse, "");
  {
    // Opening with in as well as out keeps the file from being truncated, and seeking past the end
    // before writing leaves the hole.
    std::ofstream out(sparse, std::ios::binary | std::ios::in);
    out.seekp((64 << 20) - 4);
    out << "tail";
  }
  fs::path archive = dir / "s.tar";
  // tar -S stores the hole as a sparse map, so the archive stays under 1 MiB.
  ASSERT_TRUE(run("cd " + shell_quote((dir / "src").string()) + " && tar -S -cf " + shell_quote(archive.string()) + " sparse.img"));
  ASSERT_LT(fs::file_size(archive), 1u << 20);
  write_file(dir / "two.txt", "hi");
  json added = call(vx_update, {{"path", archive.string()}, {"add", {{{"source", (dir / "two.txt").string()}}}}});
  ASSERT_TRUE(added["ok"].get<bool>()) << added.dump();
  // Still under 1 MiB after the edit, so the hole was not written out as zeros.
  EXPECT_LT(fs::file_size(archive), 1u << 20);
  for (const char* tool : {"tar -xf", "bsdtar -xf"}) {
    Scratch out;
    ASSERT_TRUE(run("cd " + shell_quote(out.path().string()) + " && " + tool + " " + shell_quote(archive.string()))) << tool;
    // Each tool's extracted copy must match the original byte for byte.
    EXPECT_TRUE(run("cmp -s " + shell_quote(sparse.string()) + " " + shell_quote((out / "sparse.img").string()))) << tool;
    EXPECT_EQ(read_file(out / "two.txt"), "hi") << tool;
  }
}

// What the editor has no reason to change stays: the archive's comment, each entry's comment, the
// text flag, extra fields, attributes and times, also of an entry it renames.
TEST(Update, ZipCommentsAndAttributesSurviveAnEdit) {
  Scratch dir;
  fs::path zip = dir / "c.zip";
  // Two entries with a fixed time, a comment, internal and external attributes, and an extra
  // field, plus a comment on the archive itself.
  std::string make =
      "import zipfile, sys\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    z.comment = b'the archive'\n"
      "    for name in ('a.txt', 'b.txt'):\n"
      "        i = zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6))\n"
      "        i.comment = ('about ' + name).encode()\n"
      "        i.internal_attr = 1\n"
      "        i.external_attr = 0o100640 << 16\n"
      "        i.extra = b'\\xfe\\xca\\x02\\x00ok'\n"
      "        z.writestr(i, b'text')\n";
  write_file(dir / "make.py", make);
  ASSERT_TRUE(run("python3 " + shell_quote((dir / "make.py").string()) + " " + shell_quote(zip.string())));
  // Prints the archive comment, then one line per entry with each kept field.
  std::string show =
      "import zipfile, sys\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "print(z.comment)\n"
      "for i in z.infolist():\n"
      "    print(i.filename, i.comment, i.internal_attr, oct(i.external_attr >> 16), i.date_time, i.extra)\n";
  write_file(dir / "show.py", show);
  const std::string shown = "python3 " + shell_quote((dir / "show.py").string()) + " " + shell_quote(zip.string());
  std::string before = capture(shown);
  // The expected start of the listing shows that the script really wrote these fields.
  ASSERT_EQ(before.rfind("b'the archive'\na.txt b'about a.txt' 1 0o100640 (2020, 1, 2, 3, 4, 6) b'\\xfe\\xca\\x02\\x00ok'\n", 0), 0u)
      << before;
  write_file(dir / "new.txt", "new");
  json edited = call(vx_update, {{"path", zip.string()}, {"add", {{{"source", (dir / "new.txt").string()}}}}});
  ASSERT_TRUE(edited["ok"].get<bool>()) << edited.dump();
  std::string after = capture(shown);
  // The old listing must be a prefix of the new one: the existing entries are unchanged, and the
  // new file comes after them.
  ASSERT_EQ(after.rfind(before, 0), 0u) << before << "\n" << after;
  EXPECT_NE(after.find("new.txt"), std::string::npos);
  json renamed = call(vx_update, {{"path", zip.string()}, {"rename", {{{"index", 1}, {"name", "c.txt"}}}}});
  ASSERT_TRUE(renamed["ok"].get<bool>()) << renamed.dump();
  std::string expected = after;
  // The rename may change only the name on the b.txt line, replacing its five characters with
  // c.txt.
  expected.replace(expected.find("b.txt b'about b.txt'"), 5, "c.txt");
  EXPECT_EQ(capture(shown), expected);
}

TEST(Update, ZipNamesFollowTheArchiveAndCountsGrowIntoZip64) {
  Scratch dir;
  fs::path gbk = dir / "gbk.zip";
  // The subclass stores the name as GBK bytes with the flag bits set to 0, so the UTF-8 flag is
  // clear.
  std::string make_gbk =
      "import zipfile, sys\n"
      "class Gbk(zipfile.ZipInfo):\n"
      "    def _encodeFilenameFlags(self): return self.filename.encode('gbk'), 0\n"
      "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
      "z.writestr(Gbk('\\u4e2d\\u6587/\\u8bf4\\u660e.txt'), b'hello')\n"
      "z.close()\n";
  write_file(dir / "make_gbk.py", make_gbk);
  ASSERT_TRUE(run("python3 " + shell_quote((dir / "make_gbk.py").string()) + " " + shell_quote(gbk.string())));
  write_file(dir / "新文件.txt", "new");
  // With charset gbk, one request adds a file under a Chinese folder and renames entry 0.
  json added = call(vx_update, {{"path", gbk.string()}, {"charset", "gbk"},
                                {"add", {{{"source", (dir / "新文件.txt").string()}, {"folder", "中文"}}}},
                                {"rename", {{{"index", 0}, {"name", "中文/读我.txt"}}}}});
  ASSERT_TRUE(added["ok"].get<bool>()) << added.dump();
  // Python reads names without the UTF-8 flag as cp437, so encoding back to cp437 and decoding as
  // GBK recovers the stored text; the assert checks that bit 0x800, the UTF-8 flag, is clear.
  std::string check =
      "import zipfile, sys\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "for i in z.infolist():\n"
      "    assert not i.flag_bits & 0x800, i\n"
      "    print(i.filename.encode('cp437').decode('gbk'))\n";
  write_file(dir / "check.py", check);
  // Both names come back in GBK, the renamed entry first and the added one after it.
  EXPECT_EQ(capture("python3 " + shell_quote((dir / "check.py").string()) + " " + shell_quote(gbk.string())),
            "中文/读我.txt\n中文/新文件.txt\n");
  json listed = call(vx_list, {{"path", gbk.string()}, {"charset", "gbk"}});
  ASSERT_EQ(listed["entries"].size(), 2u) << listed.dump();
  EXPECT_EQ(listed["entries"][1]["path"], "中文/新文件.txt");

  fs::path many = dir / "many.zip";
  // 65600 entries is more than the 65535 that the classic end record's 16-bit count can hold.
  std::string make_many =
      "import zipfile, sys\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    for n in range(65600): z.writestr('e%05d' % n, b'')\n";
  write_file(dir / "make_many.py", make_many);
  ASSERT_TRUE(run("python3 " + shell_quote((dir / "make_many.py").string()) + " " + shell_quote(many.string())));
  // After deleting two entries, 65598 remain, still above that limit, so the rewritten archive
  // needs ZIP64 records.
  json deleted = call(vx_update, {{"path", many.string()}, {"delete", {0, 1}}});
  ASSERT_TRUE(deleted["ok"].get<bool>()) << deleted.dump();
  EXPECT_TRUE(run("7zz t -bd " + shell_quote(many.string()) + " >/dev/null"));
  EXPECT_EQ(call(vx_list, {{"path", many.string()}})["entries"].size(), 65598u);
  // An independent reader must count the same 65598 entries.
  EXPECT_EQ(capture("python3 -c \"import zipfile,sys; print(len(zipfile.ZipFile(sys.argv[1]).infolist()))\" " + shell_quote(many.string())), "65598\n");
}

}  // namespace
