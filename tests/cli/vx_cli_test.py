#!/usr/bin/env python3
"""Drives the built `vx` binary the way a user or a script does.

Usage: vx_cli_test.py --vx PATH [unittest arguments, e.g. a TestCase name]

Fixtures are made here with Python's zipfile and tarfile (and Info-ZIP's zip for an encrypted
archive), so the engine is checked against independent writers and readers. Every test runs against
the binary as it is: a vx that fails makes the tests fail. A peer tool that is missing (zip, 7zz)
fails the tests that need it when VELLOX_REQUIRE_TOOLS is set, as scripts/test.sh does, and skips
them with a reason otherwise.
"""
import json
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import zipfile
import zlib

VX = None
FIXTURES = None  # a temporary folder with the shared fixtures

EXIT = {
    "io": 3, "unsupported": 4, "corrupt": 5, "password_required": 6, "wrong_password": 7,
    "cancelled": 8, "unsafe_path": 9, "limit": 10, "other": 11, "bad_json": 12, "exists": 14,
    "no_match": 2,
}
SAMPLE = {"a.txt": b"hello\n", "sub/b.txt": b"world " * 1000, "\u4e2d\u6587.txt": b"\xe4\xbd\xa0\xe5\xa5\xbd\n"}


def run(*args, env=None, stdin=subprocess.DEVNULL, input=None, cwd=None, timeout=60):
    full_env = dict(os.environ)
    full_env.pop("VX_PASSWORD", None)
    full_env.update(env or {})
    if input is not None:
        stdin = None
    return subprocess.run([VX, *args], env=full_env, stdin=stdin, input=input, cwd=cwd,
                          capture_output=True, timeout=timeout)


def answer(proc):
    return json.loads(proc.stdout.decode("utf-8"))


def make_tree(root):
    for name, data in SAMPLE.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def make_fixtures(folder):
    src = os.path.join(folder, "src")
    make_tree(src)
    with zipfile.ZipFile(os.path.join(folder, "sample.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("sub/", b"")
        for name, data in SAMPLE.items():
            z.writestr(name, data)
    with tarfile.open(os.path.join(folder, "sample.tar.gz"), "w:gz") as t:
        for name in sorted(os.listdir(src)):
            t.add(os.path.join(src, name), arcname=name)
    with open(os.path.join(folder, "sample.zip"), "rb") as f:
        whole = f.read()
    with open(os.path.join(folder, "truncated.zip"), "wb") as f:
        f.write(whole[: len(whole) // 2])
    with open(os.path.join(folder, "plain.txt"), "wb") as f:
        f.write(b"just text, not an archive\n")
    # A single-stream file whose name is a reserved device name once the suffix is removed.
    with open(os.path.join(folder, "CON.gz"), "wb") as f:
        f.write(zlib_gzip(b"device\n"))
    if shutil.which("zip"):
        subprocess.run(["zip", "-q", "-P", "secret", "-r", os.path.join(folder, "secret.zip"), "."],
                       cwd=src, check=True)


def end_child(proc):
    if proc.poll() is None:
        proc.kill()
    proc.communicate()


def tools_required():
    return os.environ.get("VELLOX_REQUIRE_TOOLS", "") not in ("", "0")


def require_tool(test, name):
    """Fails `test` when a peer tool it needs is missing and every tool is required; skips it with a
    reason otherwise."""
    if shutil.which(name):
        return
    if tools_required():
        test.fail(name + " is not installed, and this run requires every tool (VELLOX_REQUIRE_TOOLS)")
    test.skipTest(name + " is not installed")


def zlib_gzip(data):
    c = zlib.compressobj(6, zlib.DEFLATED, 31)
    return c.compress(data) + c.flush()


def huge_zero_gzip(path, gib):
    """A gzip file that inflates to `gib` GiB of zeros, written in milliseconds: after a full flush
    deflate restarts from a clean state, so every further MiB of zeros compresses to the same bytes.
    Its trailer is not checked: the tests using it cancel long before the end."""
    mib = b"\0" * (1 << 20)
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    first = c.compress(mib) + c.flush(zlib.Z_FULL_FLUSH)
    repeat = c.compress(mib) + c.flush(zlib.Z_FULL_FLUSH)
    with open(path, "wb") as f:
        f.write(b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03")
        f.write(first)
        for _ in range(gib * 1024 - 1):
            f.write(repeat)
        f.write(c.flush())
        f.write((0).to_bytes(4, "little") + (0).to_bytes(4, "little"))


def make_shared_fixtures():
    global FIXTURES
    FIXTURES = tempfile.mkdtemp(prefix="vx-cli-test-")
    make_fixtures(FIXTURES)


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=FIXTURES)

    def spawn(self, *args):
        """vx running beside the test; ended when the test ends, so a test that gives up leaves no vx behind."""
        proc = subprocess.Popen([VX, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(end_child, proc)
        return proc

    def terminal(self, *args, env=None):
        term = Terminal(*args, env=env)
        self.addCleanup(term.close)
        return term

    def fx(self, name):
        return os.path.join(FIXTURES, name)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def assertStatus(self, proc, status):
        self.assertEqual(proc.returncode, status,
                         "stdout: %r\nstderr: %r" % (proc.stdout.decode(errors="replace"),
                                                     proc.stderr.decode(errors="replace")))

    def assertTree(self, root, expected):
        found = {}
        for base, _dirs, files in os.walk(root):
            for name in files:
                full = os.path.join(base, name)
                with open(full, "rb") as f:
                    found[os.path.relpath(full, root)] = f.read()
        self.assertEqual(found, expected)


class CommandLine(Scratch):
    """What vx decides on its own, before the engine is asked."""

    def test_help_documents_every_exit_status(self):
        proc = run("--help")
        self.assertStatus(proc, 0)
        text = proc.stdout.decode()
        self.assertIn("退出状态", text)
        for word, status in EXIT.items():
            self.assertRegex(text, r"\b%d\s+%s\b" % (status, word))

    def test_mistakes_are_usage_errors(self):
        cases = [
            ("frobnicate", "x"),
            ("list",),
            ("cat", "a.zip"),
            ("probe", "a.zip", "b.zip"),
            ("list", "a.zip", "--level", "5"),
            ("list", "-", "--password-stdin"),
            ("extract", "a.zip", "-1"),
            ("extract", "a.zip", "--overwrite", "always"),
            ("create", "a.zip"),
            ("create", "a.zip", "src", "--level", "10"),
            ("create", "a.zip", "src", "--format", "rar"),
            ("create", "a.zip", "src", "--volume", "12Q"),
            ("list", "a.zip", "--charset", "klingon"),
            ("list", "a.zip", "-p", "--password-stdin"),
            ("list", "a.zip", "--plain-names"),
        ]
        for args in cases:
            with self.subTest(args=args):
                proc = run(*args)
                self.assertStatus(proc, 2)
                self.assertIn("vx --help", proc.stderr.decode())

    def test_password_is_refused_on_the_command_line(self):
        for args in (("list", "a.zip", "--password=secret"), ("list", "a.zip", "--password", "secret"),
                     ("list", "a.zip", "-psecret"), ("create", "a.zip", "src", "--password=secret")):
            with self.subTest(args=args):
                proc = run(*args)
                self.assertStatus(proc, 2)
                self.assertIn("VX_PASSWORD", proc.stderr.decode())


class CodePages(Scratch):
    def test_dos_and_cyrillic_code_pages_name_legacy_entries(self):
        # A name stored as raw CP866 bytes ("тест"), as DOS tools wrote it: no UTF-8 flag.
        archive = self.path("dos.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("XXXX.txt", b"data")
        with open(archive, "rb") as f:
            raw = f.read().replace(b"XXXX", b"\xe2\xa5\xe1\xe2")
        with open(archive, "wb") as f:
            f.write(raw)
        for word, name in (("cp866", "тест.txt"), ("ibm437", "ΓÑßΓ.txt"), ("windows-1251", "вҐбв.txt"),
                           ("koi8r", "Б╔АБ.txt"), ("auto", "тест.txt")):
            with self.subTest(charset=word):
                proc = run("list", "--json", "--charset", word, archive)
                self.assertStatus(proc, 0)
                self.assertEqual([e["path"] for e in answer(proc)["entries"]], [name])
                self.assertEqual(answer(proc)["charset"], "cp866" if word == "auto" else word)
        # The table's last line says which code page the names were read in.
        proc = run("list", archive)
        self.assertStatus(proc, 0)
        self.assertIn("文件名编码 cp866", proc.stdout.decode().splitlines()[-1])


class Probe(Scratch):
    def test_probe_answers_format_and_status(self):
        cases = [("does-not-exist.zip", "zip", 0), (self.fx("plain.txt"), "unknown", EXIT["unsupported"]),
                 (self.fx("sample.zip"), "zip", 0)]
        for path, word, status in cases:
            with self.subTest(path=path):
                proc = run("probe", path)
                self.assertStatus(proc, status)
                self.assertEqual(proc.stdout.decode().strip(), word)
                raw = run("probe", "--json", path)
                self.assertEqual(answer(raw), {"format": word, "is_archive": status == 0})


class ListTestExtract(Scratch):
    def archives(self):
        return [self.fx("sample.zip"), self.fx("sample.tar.gz")]

    def test_list_prints_a_row_per_entry_and_totals(self):
        for archive in self.archives():
            with self.subTest(archive=archive):
                proc = run("list", archive)
                self.assertStatus(proc, 0)
                lines = proc.stdout.decode().splitlines()
                for name, data in SAMPLE.items():
                    row = [l for l in lines if l.endswith("  " + name)]
                    self.assertEqual(len(row), 1, lines)
                    self.assertEqual(row[0].split()[0], str(len(data)))
                self.assertTrue(any(l.endswith("sub/") for l in lines), lines)
                total = sum(len(d) for d in SAMPLE.values())
                self.assertRegex(lines[-1], r"^\s*%d\s+\d+\s+共 3 个文件" % total)

    def test_list_shows_control_characters_escaped(self):
        # Names that would recolour or retitle the terminal, ring it, or forge a line of the table.
        cases = [
            ("a\x1b[31mred.txt", "'a'$'\\033''[31mred.txt'"),
            ("it's\r\nforged.txt", "'it'\\''s'$'\\r\\n''forged.txt'"),
            ("\x1b]0;title\x07.txt", "$'\\033'']0;title'$'\\a''.txt'"),
            ("c1\u009bx.txt", "'c1'$'\\302\\233''x.txt'"),
            ("plain 'quoted' 名字.txt", "plain 'quoted' 名字.txt"),
        ]
        archive = self.path("controls.zip")
        with zipfile.ZipFile(archive, "w") as z:
            for name, _shown in cases:
                z.writestr(name, b"x")
        proc = run("list", archive)
        self.assertStatus(proc, 0)
        text = proc.stdout.decode()
        self.assertFalse(any(ord(c) < 0x20 and c != "\n" or 0x7F <= ord(c) <= 0x9F for c in text), repr(text))
        lines = text.splitlines()
        for name, shown in cases:
            with self.subTest(name=name):
                self.assertEqual(len([l for l in lines if l.endswith("  " + shown)]), 1, lines)
        # The machine-readable answer keeps the names exactly.
        got = answer(run("list", "--json", archive))
        self.assertEqual([e["path"] for e in got["entries"]], [n for n, _ in cases])

    def test_list_json_is_the_engine_answer(self):
        for archive in self.archives():
            with self.subTest(archive=archive):
                proc = run("list", "--json", archive)
                self.assertStatus(proc, 0)
                got = answer(proc)
                self.assertTrue(got["ok"])
                self.assertEqual(proc.stdout.decode().strip(), json.dumps(got, ensure_ascii=False, separators=(",", ":"),
                                                                          sort_keys=True))
                files = {e["path"]: e["size"] for e in got["entries"] if not e["is_dir"]}
                self.assertEqual(files, {k: len(v) for k, v in SAMPLE.items()})

    def test_test_reports_sound_files(self):
        for archive in self.archives():
            with self.subTest(archive=archive):
                proc = run("test", archive)
                self.assertStatus(proc, 0)
                self.assertEqual(proc.stdout.decode().strip(), "校验通过 · 3 个文件完好")

    def test_extract_everything_into_a_new_folder(self):
        for archive in self.archives():
            with self.subTest(archive=archive):
                dest = self.path(os.path.basename(archive), "deeper")
                proc = run("extract", archive, "-o", dest, "-q")
                self.assertStatus(proc, 0)
                self.assertEqual(proc.stdout.decode().strip(), "解压完成 · 3 个文件")
                self.assertTree(dest, SAMPLE)

    def test_extract_chosen_entries_by_index(self):
        for archive in self.archives():
            with self.subTest(archive=archive):
                entries = answer(run("list", "--json", archive))["entries"]
                index = next(e["index"] for e in entries if e["path"] == "sub/b.txt")
                dest = self.path(os.path.basename(archive) + "-one")
                proc = run("extract", archive, str(index), "--output=" + dest)
                self.assertStatus(proc, 0)
                self.assertTree(dest, {"sub/b.txt": SAMPLE["sub/b.txt"]})

    def test_overwrite_policies(self):
        archive = self.archives()[0]
        index = next(e["index"] for e in answer(run("list", "--json", archive))["entries"] if e["path"] == "a.txt")
        for policy, expect_a, copies in (("skip", b"old", 1), ("overwrite", SAMPLE["a.txt"], 1), ("rename", b"old", 2)):
            with self.subTest(policy=policy):
                dest = self.path(policy)
                os.makedirs(dest)
                with open(os.path.join(dest, "a.txt"), "wb") as f:
                    f.write(b"old")
                proc = run("extract", archive, str(index), "-o", dest, "--overwrite", policy)
                self.assertStatus(proc, 0)
                with open(os.path.join(dest, "a.txt"), "rb") as f:
                    self.assertEqual(f.read(), expect_a)
                self.assertEqual(len(os.listdir(dest)), copies)


def read_with_7zz(path):
    out = tempfile.mkdtemp(dir=FIXTURES)
    subprocess.run(["7zz", "x", "-y", "-bd", "-o" + out, path], check=True, capture_output=True)
    found = {}
    for base, _dirs, files in os.walk(out):
        for name in files:
            with open(os.path.join(base, name), "rb") as f:
                found[os.path.relpath(os.path.join(base, name), out)] = f.read()
    return found


class EntriesByName(Scratch):
    """Entries chosen by path, pattern, index and exclusion; vx cat; archives down a pipe."""

    def archives(self):
        return [self.fx("sample.zip"), self.fx("sample.tar.gz")]

    def test_paths_patterns_indexes_and_exclusions(self):
        b_only = {"sub/b.txt": SAMPLE["sub/b.txt"]}
        cases = [
            (["a.txt"], {"a.txt": SAMPLE["a.txt"]}),
            (["sub"], b_only),
            (["sub/"], b_only),
            (["*.txt", "--exclude", "sub"], {k: v for k, v in SAMPLE.items() if k != "sub/b.txt"}),
            (["**/b.txt"], b_only),
            (["[ac].txt", "中*"], {k: v for k, v in SAMPLE.items() if k != "sub/b.txt"}),
            (["--exclude", "*.txt"], {}),
        ]
        for archive in self.archives():
            index = next(e["index"] for e in answer(run("list", "--json", archive))["entries"] if e["path"] == "a.txt")
            for args, expected in cases + [([str(index), "sub"], {"a.txt": SAMPLE["a.txt"], **b_only})]:
                with self.subTest(archive=archive, args=args):
                    dest = self.path("out")
                    shutil.rmtree(dest, ignore_errors=True)
                    proc = run("extract", archive, *args, "-o", dest, "-q")
                    self.assertStatus(proc, 0)
                    self.assertTree(dest, expected) if expected else self.assertFalse(os.path.exists(dest + "/a.txt"))
                    listed = answer(run("list", "--json", archive, *args))
                    self.assertEqual({e["path"] for e in listed["entries"] if not e["is_dir"]}, set(expected))
                    tested = run("test", archive, *args)
                    self.assertStatus(tested, 0)
                    self.assertIn("%d 个文件" % len(expected), tested.stdout.decode())

    def test_a_name_that_matches_nothing_is_an_error_naming_it(self):
        numbered = self.path("numbered.zip")
        with zipfile.ZipFile(numbered, "w") as z:
            z.writestr("2024", b"a year")
        cases = [
            (("extract", self.fx("sample.zip"), "a.txt", "nope*", "-o", self.path("x")), "nope*"),
            (("list", self.fx("sample.tar.gz"), "missing/"), "missing/"),
            (("cat", self.fx("sample.zip"), "zz", "a.txt"), "zz"),
            # A bare number is an index; after "--" it is a name.
            (("cat", numbered, "--", "2025"), "2025"),
        ]
        for args, named in cases:
            with self.subTest(args=args):
                proc = run(*args)
                self.assertStatus(proc, EXIT["no_match"])
                self.assertIn("没有与之匹配的条目：" + named, proc.stderr.decode())
                self.assertEqual(proc.stdout, b"") if args[0] == "cat" else None
        self.assertEqual(run("cat", numbered, "--", "2024").stdout, b"a year")
        self.assertEqual(run("cat", numbered, "0").stdout, b"a year")

    def test_cat_writes_entries_in_the_order_given_and_nothing_else(self):
        binary = bytes(range(256)) * 300
        archive = self.path("bin.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("first.bin", binary)
            z.writestr("dir/", b"")
            z.writestr("dir/second.txt", b"two\r\n")
        for args, expected in [(("dir/second.txt", "first.bin"), b"two\r\n" + binary),
                               (("first.bin", "--exclude", "*.txt", "dir"), binary),
                               (("dir",), b"two\r\n")]:
            with self.subTest(args=args):
                proc = run("cat", archive, *args)
                self.assertStatus(proc, 0)
                self.assertTrue(proc.stdout == expected, len(proc.stdout))
                self.assertEqual(proc.stderr, b"")
        for archive in self.archives():
            with self.subTest(archive=archive):
                proc = run("cat", archive, "中文.txt", "a.txt")
                self.assertStatus(proc, 0)
                self.assertEqual(proc.stdout, SAMPLE["中文.txt"] + SAMPLE["a.txt"])

    def test_cat_of_an_encrypted_entry_takes_the_usual_password(self):
        require_tool(self, "zip")
        archive = self.fx("secret.zip")
        proc = run("cat", archive, "sub/b.txt", env={"VX_PASSWORD": "secret"})
        self.assertStatus(proc, 0)
        self.assertEqual(proc.stdout, SAMPLE["sub/b.txt"])
        proc = run("cat", archive, "a.txt")
        self.assertStatus(proc, EXIT["password_required"])
        self.assertEqual(proc.stdout, b"")
        # Traditional ZIP encryption shows a wrong key only by the checksum at the entry's end, after
        # its bytes went out, as with unzip -p: the status is what says they are not the entry's.
        proc = run("cat", archive, "a.txt", env={"VX_PASSWORD": "nope"})
        self.assertStatus(proc, EXIT["wrong_password"])
        self.assertNotEqual(proc.stdout, SAMPLE["a.txt"])

    def test_archives_down_a_pipe(self):
        require_tool(self, "xz")
        plain = self.path("sample.tar")
        with tarfile.open(plain, "w") as t:
            t.add(self.fx("src"), arcname=".")
        xz = subprocess.run(["xz", "-c", plain], capture_output=True, check=True).stdout
        with open(plain, "rb") as f:
            tar_bytes = f.read()
        with open(self.fx("sample.tar.gz"), "rb") as f:
            gz_bytes = f.read()
        for label, data in (("tar", tar_bytes), ("tar.gz", gz_bytes), ("tar.xz", xz)):
            with self.subTest(format=label):
                listed = run("list", "--json", "-", input=data)
                self.assertStatus(listed, 0)
                self.assertEqual(answer(listed)["format"], label)
                self.assertStatus(run("test", "-", input=data), 0)
                dest = self.path(label)
                self.assertStatus(run("extract", "-", "sub", "-o", dest, "-q", input=data), 0)
                self.assertTree(dest, {"sub/b.txt": SAMPLE["sub/b.txt"]})
                proc = run("cat", "-", "a.txt", input=data)
                self.assertEqual(proc.stdout, SAMPLE["a.txt"])
        # A single stream holds one file, which a pipe cannot name.
        proc = run("cat", "-", "data", input=zlib_gzip(b"one stream\n"))
        self.assertStatus(proc, 0)
        self.assertEqual(proc.stdout, b"one stream\n")
        with open(self.fx("sample.zip"), "rb") as f:
            proc = run("list", "-", input=f.read())
        self.assertStatus(proc, EXIT["unsupported"])
        self.assertIn("ZIP 压缩包不能从标准输入读取", proc.stderr.decode())


class Create(Scratch):
    def formats(self):
        def read_zip(p):
            with zipfile.ZipFile(p) as z:
                return {i.filename: z.read(i) for i in z.infolist() if not i.is_dir()}

        def read_tar(p):
            with tarfile.open(p) as t:
                return {m.name: t.extractfile(m).read() for m in t.getmembers() if m.isfile()}
        require_tool(self, "7zz")
        return [("out.zip", read_zip), ("out.tgz", read_tar), ("out.7z", read_with_7zz)]

    def test_create_is_read_back_by_an_independent_reader(self):
        for name, read in self.formats():
            with self.subTest(name=name):
                dest = self.path(name)
                proc = run("create", dest, self.fx("src/a.txt"), self.fx("src/sub"), self.fx("src/\u4e2d\u6587.txt"),
                           "--level", "9", "-q")
                self.assertStatus(proc, 0)
                self.assertEqual(proc.stdout.decode().strip(), "压缩完成 · 3 个文件 → " + name)
                self.assertEqual(read(dest), {k: v for k, v in SAMPLE.items()})

    def test_volumes_are_listed_and_read_back(self):
        big = self.path("big.bin")
        with open(big, "wb") as f:
            f.write(os.urandom(300 * 1024))
        dest = self.path("split.zip")
        proc = run("create", "--json", dest, big, "--volume", "100K", "--level", "0")
        self.assertStatus(proc, 0)
        outputs = answer(proc)["outputs"]
        self.assertGreater(len(outputs), 2)
        self.assertTrue(all(os.path.exists(p) for p in outputs))
        out = self.path("x")
        self.assertStatus(run("extract", outputs[0], "-o", out), 0)
        with open(big, "rb") as a, open(os.path.join(out, "big.bin"), "rb") as b:
            self.assertEqual(a.read(), b.read())


class CreateFormats(Scratch):
    """The format follows --format or the destination's name; the archive may go to a pipe."""

    TAR = [("out.tar", "tar", None), ("out.tgz", "tar.gz", "gzip"), ("out.tar.bz2", "tar.bz2", "bzip2"),
           ("out.txz", "tar.xz", "xz"), ("out.tar.zst", "tar.zst", "zstd"), ("out.tar.lz4", "tar.lz4", "lz4")]
    STREAMS = [("a.txt.gz", "gz", "gzip"), ("a.txt.bz2", "bz2", "bzip2"), ("a.txt.xz", "xz", "xz"),
               ("a.txt.zst", "zst", "zstd"), ("a.txt.lz4", "lz4", "lz4")]

    def read_tar(self, data, tool):
        """The files GNU tar finds in an archive given as bytes."""
        out = tempfile.mkdtemp(dir=self.dir)
        args = ["tar", "-C", out, "-xf", "-"] + (["-I", tool] if tool else [])
        subprocess.run(args, input=data, check=True, capture_output=True)
        found = {}
        for base, _dirs, files in os.walk(out):
            for name in files:
                with open(os.path.join(base, name), "rb") as f:
                    found[os.path.relpath(os.path.join(base, name), os.path.join(out, "src"))] = f.read()
        return found

    def test_each_extension_writes_its_format(self):
        for tool in ("tar", "gzip", "bzip2", "xz", "zstd", "lz4"):
            require_tool(self, tool)
        for name, word, tool in self.TAR:
            with self.subTest(name=name):
                dest = self.path(name)
                self.assertStatus(run("create", dest, self.fx("src"), "-q"), 0)
                self.assertEqual(answer(run("probe", "--json", dest))["format"], word)
                with open(dest, "rb") as f:
                    self.assertEqual(self.read_tar(f.read(), tool), SAMPLE)
        for name, word, tool in self.STREAMS:
            with self.subTest(name=name):
                dest = self.path(name)
                self.assertStatus(run("create", dest, self.fx("src/a.txt"), "-q"), 0)
                self.assertEqual(answer(run("probe", "--json", dest))["format"], word)
                self.assertEqual(subprocess.run([tool, "-dc", dest], capture_output=True, check=True).stdout,
                                 SAMPLE["a.txt"])

    def test_a_name_of_a_format_vx_only_reads_is_refused(self):
        for name in ("x.rar", "x.tar.lzma", "x.lz", "x.Z", "x.iso", "x.deb"):
            with self.subTest(name=name):
                proc = run("create", self.path(name), self.fx("src"))
                self.assertStatus(proc, 2)
                self.assertIn("可写的格式：zip、7z、tar、tar.gz、tar.bz2、tar.xz、tar.zst、tar.lz4、gz、bz2、xz、zst、lz4",
                              proc.stderr.decode())
                self.assertFalse(os.path.exists(self.path(name)))
        # An explicit format is the user's word; an unknown extension stays ZIP, as before.
        self.assertStatus(run("create", self.path("y.rar"), self.fx("src"), "--format", "7z", "-q"), 0)
        self.assertEqual(answer(run("probe", "--json", self.path("y.rar")))["format"], "7z")
        self.assertStatus(run("create", self.path("y.backup"), self.fx("src"), "-q"), 0)
        self.assertEqual(answer(run("probe", "--json", self.path("y.backup")))["format"], "zip")

    def test_standard_output_carries_the_archive_and_nothing_else(self):
        require_tool(self, "tar")
        require_tool(self, "xz")
        proc = run("create", "-", self.fx("src"), "--format", "tar.xz")
        self.assertStatus(proc, 0)
        self.assertEqual(self.read_tar(proc.stdout, "xz"), SAMPLE)
        self.assertIn("压缩完成 · 3 个文件 → -", proc.stderr.decode())
        cases = [(("create", "-", self.fx("src")), 2, "--format"),
                 (("create", "-", self.fx("src"), "--format", "zip"), EXIT["unsupported"], "标准输出"),
                 (("create", "-", self.fx("src"), "--format", "tar", "--volume", "1M"), EXIT["other"], "分卷")]
        for args, status, text in cases:
            with self.subTest(args=args):
                proc = run(*args)
                self.assertStatus(proc, status)
                self.assertEqual(proc.stdout, b"")
                self.assertIn(text, proc.stderr.decode())

    def test_exclude_leaves_out_names_and_folders(self):
        cases = [(["*.txt"], set()), (["sub"], {"a.txt", "\u4e2d\u6587.txt"}), (["src/a*", "中*"], {"sub/b.txt"})]
        for patterns, kept in cases:
            with self.subTest(patterns=patterns):
                dest = self.path("x.tar")
                args = ["create", dest, self.fx("src"), "-q"]
                for p in patterns:
                    args += ["--exclude", p]
                self.assertStatus(run(*args), 0)
                with tarfile.open(dest) as t:
                    self.assertEqual({m.name[len("src/"):] for m in t.getmembers() if m.isfile()}, set(kept))
        # add takes the same patterns.
        self.assertStatus(run("add", self.path("x.tar"), self.fx("src"), "--exclude", "b.*", "--to", "more", "-q"), 0)
        with tarfile.open(self.path("x.tar")) as t:
            self.assertIn("more/src/a.txt", t.getnames())
            self.assertNotIn("more/src/sub/b.txt", t.getnames())


class Errors(Scratch):
    """One failure per code word; each gets its own exit status and its message on standard error."""

    def cases(self):
        fx = self.fx
        return [
            ("unsupported", ("list", fx("plain.txt"))),
            ("io", ("list", self.path("missing.tar.gz"))),
            ("corrupt", ("list", fx("truncated.zip"))),
            ("password_required", ("test", fx("secret.zip"))),
            ("other", ("create", self.path("o.zip"), self.path("no-such-source"))),
            ("unsafe_path", ("extract", fx("CON.gz"), "-o", self.path("con"))),
        ]

    def test_each_code_word_has_its_exit_status(self):
        require_tool(self, "zip")  # makes secret.zip
        for word, args in self.cases():
            with self.subTest(code=word):
                raw = run(*args, "--json")
                self.assertStatus(raw, EXIT[word])
                got = answer(raw)
                self.assertEqual((got["ok"], got["code"]), (False, word))
                plain = run(*args)
                self.assertStatus(plain, EXIT[word])
                self.assertEqual(plain.stdout, b"")
                # The engine's message reaches the user unchanged.
                self.assertIn(got["message"], plain.stderr.decode())

    def test_wrong_password_from_the_environment(self):
        require_tool(self, "zip")
        proc = run("test", self.fx("secret.zip"), env={"VX_PASSWORD": "nope"})
        self.assertStatus(proc, EXIT["wrong_password"])
        self.assertIn("密码错误", proc.stderr.decode())


class Passwords(Scratch):
    def setUp(self):
        super().setUp()
        require_tool(self, "zip")  # makes secret.zip

    def test_password_sources(self):
        archive = self.fx("secret.zip")
        self.assertStatus(run("test", archive, env={"VX_PASSWORD": "secret"}), 0)
        self.assertStatus(run("test", archive, "--password-stdin", input=b"secret\n"), 0)
        self.assertStatus(run("test", archive, "--password-stdin", input=b"wrong\n"), EXIT["wrong_password"])
        # --password-stdin wins over the environment
        self.assertStatus(run("test", archive, "--password-stdin", input=b"secret",
                              env={"VX_PASSWORD": "wrong"}), 0)

    def test_crypto_library_is_opened_only_for_encryption(self):
        # Start-up stays cheap: the crypto library is opened when an AES archive needs it, never for
        # a plain one (LD_DEBUG=files makes the loader name every library it opens).
        def opens_crypto(*args, **kwargs):
            env = dict(kwargs.pop("env", {}), LD_DEBUG="files")
            proc = run(*args, env=env, **kwargs)
            self.assertEqual(proc.returncode, 0, proc.stderr.decode(errors="replace")[-2000:])
            return b"libcrypto" in proc.stderr

        self.assertFalse(opens_crypto("list", self.fx("sample.zip")))
        self.assertFalse(opens_crypto("test", self.fx("secret.zip"), env={"VX_PASSWORD": "secret"}))
        aes = self.path("aes.zip")
        self.assertTrue(opens_crypto("create", aes, self.fx("src"), env={"VX_PASSWORD": "secret"}))
        self.assertTrue(opens_crypto("test", aes, env={"VX_PASSWORD": "secret"}))

    def test_prompt_on_a_terminal_without_echo(self):
        dest = self.path("out")
        term = self.terminal("extract", self.fx("secret.zip"), "-o", dest)
        term.expect("该压缩包需要密码".encode())
        term.expect("密码：".encode())
        term.send(b"guess1\n")
        term.expect("密码不正确".encode())
        term.expect("密码：".encode())  # echo is off again only once the prompt is out
        term.send(b"secret\n")
        status = term.wait()
        self.assertEqual(status, 0, term.output)
        self.assertNotIn(b"guess1", term.output)
        self.assertNotIn(b"secret", term.output)
        self.assertTree(dest, SAMPLE)

    def test_three_wrong_answers_end_with_wrong_password(self):
        term = self.terminal("test", self.fx("secret.zip"))
        for attempt in range(3):
            term.expect("密码：".encode())
            term.send(b"nope%d\n" % attempt)
        self.assertEqual(term.wait(), EXIT["wrong_password"], term.output)
        self.assertEqual(term.output.count("密码：".encode()), 3)

    def test_listing_an_archive_with_encrypted_names_asks(self):
        archive = self.path("names.7z")
        self.assertStatus(run("create", archive, self.fx("src/a.txt"), env={"VX_PASSWORD": "pw"}), 0)
        self.assertStatus(run("list", archive), EXIT["password_required"])
        term = self.terminal("list", archive)
        term.expect("该压缩包需要密码".encode())
        term.expect("密码：".encode())
        term.send(b"pw\n")
        term.expect(b"a.txt")
        self.assertEqual(term.wait(), 0, term.output)

    def test_plain_names_list_without_the_password(self):
        archive = self.path("plain.7z")
        self.assertStatus(run("create", archive, self.fx("src/a.txt"), "--plain-names", env={"VX_PASSWORD": "pw"}), 0)
        listed = run("list", archive)
        self.assertStatus(listed, 0)
        self.assertIn(b"a.txt", listed.stdout)
        self.assertStatus(run("test", archive), EXIT["password_required"])
        self.assertStatus(run("test", archive, env={"VX_PASSWORD": "pw"}), 0)

    def test_create_asks_twice(self):
        dest = self.path("enc.zip")
        term = self.terminal("create", dest, self.fx("src/a.txt"), "-p")
        term.expect("密码：".encode())
        term.send(b"one\n")
        term.expect("再次输入密码：".encode())
        term.send(b"two\n")
        term.expect("两次输入的密码不一致".encode())
        term.expect("密码：".encode())
        term.send(b"pw\n")
        term.expect("再次输入密码：".encode())
        term.send(b"pw\n")
        self.assertEqual(term.wait(), 0, term.output)
        self.assertStatus(run("test", dest), EXIT["password_required"])
        self.assertStatus(run("test", dest, env={"VX_PASSWORD": "pw"}), 0)


class Terminal:
    """vx on a pseudo-terminal: what a person at a terminal sees and types."""

    def __init__(self, *args, env=None):
        self.output = b""
        self.mark = 0
        full_env = dict(os.environ)
        full_env.pop("VX_PASSWORD", None)
        full_env.update(env or {})
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execve(VX, [VX, *args], full_env)

    def expect(self, needle, timeout=20):
        """Waits for `needle` after the previous match, so repeated prompts are counted one by one."""
        deadline = time.monotonic() + timeout
        while self.output.find(needle, self.mark) < 0:
            if not self.read(deadline - time.monotonic()):
                raise AssertionError("did not see %r in %r" % (needle, self.output))
        self.mark = self.output.find(needle, self.mark) + len(needle)

    def read(self, timeout):
        if timeout <= 0:
            return False
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return False
        try:
            chunk = os.read(self.fd, 4096)
        except OSError:
            return False
        if not chunk:
            return False
        self.output += chunk
        return True

    def send(self, data):
        os.write(self.fd, data)

    def close(self):
        """Kills vx if it is still running (a test that failed half way) and releases the terminal."""
        if self.pid:
            try:
                if os.waitpid(self.pid, os.WNOHANG)[0] == 0:
                    os.kill(self.pid, signal.SIGKILL)
                    os.waitpid(self.pid, 0)
            except ChildProcessError:
                pass
            self.pid = 0
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1

    def wait(self, timeout=60):
        deadline = time.monotonic() + timeout
        while True:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.pid = 0
                while self.read(0.05):
                    pass
                return os.waitstatus_to_exitcode(status)
            if time.monotonic() > deadline:
                self.close()
                raise AssertionError("vx did not finish: %r" % self.output)
            self.read(0.05)


class Cancellation(Scratch):
    """Ctrl-C stops the engine, vx waits for it, and no partial archive is left."""

    def leftovers(self, folder):
        return [n for n in os.listdir(folder) if "vellox" in n]

    def test_interrupted_create_leaves_nothing(self):
        source = self.path("zeros.bin")
        with open(source, "wb") as f:
            f.truncate(8 << 30)  # sparse: costs no disk, and takes the engine many seconds
        dest = self.path("big.zip")
        proc = self.spawn("create", dest, source, "--level", "1", "--json")
        # Interrupt once the engine is writing its temporary output, not while vx is still starting.
        deadline = time.monotonic() + 30
        while not self.leftovers(self.dir) and proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertNotEqual(self.leftovers(self.dir), [], "the engine never started writing")
        time.sleep(0.2)
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, EXIT["cancelled"], err)
        self.assertEqual(json.loads(out), {"cancelled": True, "code": "cancelled", "message": "已取消", "ok": False})
        self.assertFalse(os.path.exists(dest))
        self.assertEqual(self.leftovers(self.dir), [])

    def test_ctrl_c_on_a_terminal_after_the_progress_bar(self):
        archive = self.path("zeros.gz")
        huge_zero_gzip(archive, 2)
        dest = self.path("out")
        term = self.terminal("extract", archive, "-o", dest)
        term.expect(b"B/s")  # the bar is drawn
        term.send(b"\x03")  # the terminal turns this into SIGINT for vx
        status = term.wait(timeout=30)
        self.assertEqual(status, EXIT["cancelled"], term.output)
        self.assertIn("已取消解压".encode(), term.output)


class Editing(Scratch):
    """add, delete and rename change an archive in place; a failure leaves it as it was."""

    def make_zip(self):
        archive = self.path("t.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            for name, data in SAMPLE.items():
                z.writestr(name, data)
        return archive

    def names(self, archive):
        with zipfile.ZipFile(archive) as z:
            self.assertIsNone(z.testzip())
            return {i.filename: z.read(i) for i in z.infolist() if not i.is_dir()}

    def test_add_delete_rename_by_path_and_index(self):
        archive = self.make_zip()
        extra = self.path("extra.txt")
        with open(extra, "wb") as f:
            f.write(b"extra")
        self.assertStatus(run("add", archive, extra, "--to", "docs/new", "-q"), 0)
        self.assertEqual(self.names(archive)["docs/new/extra.txt"], b"extra")
        self.assertStatus(run("rename", archive, "sub/b.txt", "c.txt"), 0)
        self.assertIn("sub/c.txt", self.names(archive))
        listed = answer(run("list", archive, "--json"))
        index = next(e["index"] for e in listed["entries"] if e["path"] == "a.txt")
        proc = run("delete", archive, str(index), "docs/new", "--json")
        self.assertStatus(proc, 0)
        self.assertTrue(answer(proc)["ok"])
        self.assertEqual(self.names(archive), {"sub/c.txt": SAMPLE["sub/b.txt"], "\u4e2d\u6587.txt": SAMPLE["\u4e2d\u6587.txt"]})

    def test_add_onto_a_stored_name_follows_overwrite(self):
        archive = self.make_zip()
        same = self.path("a.txt")
        with open(same, "wb") as f:
            f.write(b"newer")
        self.assertStatus(run("add", archive, same, "--overwrite", "rename", "-q"), 1)
        self.assertEqual(self.names(archive)["a.txt"], SAMPLE["a.txt"])
        self.assertEqual(self.names(archive)["a (1).txt"], b"newer")
        self.assertStatus(run("add", archive, same, "--overwrite", "skip", "-q"), 1)
        self.assertNotIn("a (2).txt", self.names(archive))
        self.assertStatus(run("add", archive, same, "--overwrite", "overwrite", "-q"), 0)
        self.assertEqual(self.names(archive)["a.txt"], b"newer")

    def test_refusals_keep_the_archive_and_map_to_exit_statuses(self):
        archive = self.make_zip()
        with open(self.path("a.txt"), "wb") as f:
            f.write(b"same name")
        with open(archive, "rb") as f:
            before = f.read()
        rar = self.path("x.rar")
        with open(rar, "wb") as f:
            f.write(b"Rar!\x1a\x07\x01\x00" + bytes(64))
        cases = [
            (("delete", archive, "nothing/here"), EXIT["other"], "压缩包中没有这个条目：nothing/here"),
            (("rename", archive, "a.txt", "../x"), EXIT["unsafe_path"], "重命名失败"),
            (("rename", archive, "a.txt", "sub/b.txt"), EXIT["other"], "已存在同名条目"),
            (("add", archive, archive), EXIT["other"], "添加失败"),
            (("add", archive, self.path("a.txt")), EXIT["exists"], "压缩包中已有同名文件：a.txt"),
            (("delete", rar, "0"), EXIT["unsupported"], "RAR 压缩包只能读取，不能修改"),
        ]
        for args, status, text in cases:
            proc = run(*args)
            self.assertStatus(proc, status)
            self.assertIn(text, proc.stderr.decode())
        with open(archive, "rb") as f:
            self.assertEqual(f.read(), before)

    def test_interrupted_add_leaves_the_archive_identical(self):
        archive = self.make_zip()
        with open(archive, "rb") as f:
            before = f.read()
        source = self.path("zeros.bin")
        with open(source, "wb") as f:
            f.truncate(8 << 30)  # sparse: costs no disk, and takes the engine many seconds
        proc = self.spawn("add", archive, source, "--level", "1", "--json")
        time.sleep(1.0)
        self.assertIsNone(proc.poll(), "the update finished before it could be interrupted")
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, EXIT["cancelled"], err)
        self.assertTrue(json.loads(out)["cancelled"])
        with open(archive, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertEqual([n for n in os.listdir(self.dir) if "vellox" in n], [])


def main():
    global VX
    args = sys.argv[1:]
    if len(args) < 2 or args[0] != "--vx":
        sys.exit("usage: vx_cli_test.py --vx PATH [unittest arguments]")
    VX = os.path.abspath(args[1])
    make_shared_fixtures()
    try:
        unittest.main(argv=[sys.argv[0], *args[2:]], verbosity=2)
    finally:
        shutil.rmtree(FIXTURES, ignore_errors=True)


if __name__ == "__main__":
    main()
