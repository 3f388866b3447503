#!/usr/bin/env python3
"""The benchmark suite behind bench/run.sh: vx against 7-Zip, Info-ZIP, GNU tar and bsdtar.

Each scenario makes its input once (with a peer tool, from the seeded corpus), runs vx once
untimed (to warm the page cache and to check its result), then runs all tools in rotating order
`runs` times. It prints one line per
scenario: the median wall time and the peak resident memory (from /usr/bin/time -v) of each
tool, and the ratio of vx's median to the best peer's. Scenarios whose format vx does not handle
yet are reported as skipped; a missing peer is reported and left out.
"""
import argparse
import datetime
import os
import platform
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RAR_CORPUS = os.path.join(HERE, "..", "tests", "corpus", "rar")


class Failed(Exception):
    pass


def sh(argv, cwd=None, quiet=True):
    r = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL if quiet else None, stderr=subprocess.PIPE)
    if r.returncode != 0:
        raise Failed("%s: exit %d %s" % (os.path.basename(argv[0]), r.returncode,
                                          r.stderr.decode(errors="replace").strip().splitlines()[-1:]))


def measure(argv, cwd):
    """Runs argv under /usr/bin/time -v; returns (seconds, peak RSS in KiB, CPU seconds of it and its children)."""
    with tempfile.NamedTemporaryFile("r", prefix="vx-bench-time-") as report:
        start = time.perf_counter()
        r = subprocess.run(["/usr/bin/time", "-v", "-o", report.name, *argv], cwd=cwd, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
        text = report.read()
    if r.returncode != 0:
        tail = r.stderr.decode(errors="replace").strip().splitlines()[-1:]
        raise Failed("exit %d %s" % (r.returncode, tail[0] if tail else ""))
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", text)
    cpu = sum(float(x) for x in re.findall(r"(?:User|System) time \(seconds\): ([\d.]+)", text))
    return elapsed, int(m.group(1)) if m else 0, cpu


def tree_stats(root):
    files = size = 0
    for base, _dirs, names in os.walk(root):
        for n in names:
            p = os.path.join(base, n)
            if os.path.isfile(p) and not os.path.islink(p):
                files += 1
                size += os.path.getsize(p)
    return files, size


def fmt_mem(kib):
    return "%.0fMB" % (kib / 1024) if kib >= 10240 else "%.1fMB" % (kib / 1024)


class Tool:
    def __init__(self, name, argv, cwd=None, needs=None):
        self.name, self.argv, self.cwd = name, argv, cwd
        self.needs = needs or argv[0]  # the program that must exist

    def available(self):
        return shutil.which(self.needs) is not None or os.path.exists(self.needs)


class Scenario:
    """`prepare` makes the input (may raise Failed: the scenario is skipped); `clean` runs before each
    run, untimed; `verify` checks vx's result after the warm-up run."""

    def __init__(self, name, ours, peers, prepare=None, clean=None, verify=None, runs=None, then=None):
        self.name, self.ours, self.peers = name, ours, peers
        self.prepare, self.clean, self.verify, self.runs = prepare, clean, verify, runs
        self.then = then  # then(): an extra line printed after the scenario's own (or None)
        self.median = self.cpu_median = None  # vx's median wall and CPU time, once the scenario ran
        self.medians = {}  # every tool's median wall time, by tool name, once the scenario ran


def run_scenario(sc, runs, log):
    runs = sc.runs or runs
    try:
        if sc.prepare:
            sc.prepare()
    except Failed as e:
        return "%-26s skipped: input could not be made (%s)" % (sc.name, e)

    notes = []
    tools = []
    for t in [sc.ours] + sc.peers:
        if t.available():
            tools.append(t)
        else:
            notes.append("%s missing" % t.name)
    if sc.ours not in tools:
        return "%-26s skipped: vx missing" % sc.name
    # One untimed run of vx: it warms the page cache with the input for every tool, tells whether
    # vx handles this format yet, and gives a result to check. Peers are trusted to work; one that
    # fails is dropped with a note.
    try:
        if sc.clean:
            sc.clean()
        measure(sc.ours.argv, sc.ours.cwd)
    except Failed as e:
        return "%-26s skipped: vx cannot do this yet (%s)" % (sc.name, e)
    if sc.verify:
        problem = sc.verify()
        if problem:
            return "%-26s FAILED: vx's result is wrong (%s)" % (sc.name, problem)

    times = {t.name: [] for t in tools}
    cpus = {t.name: [] for t in tools}
    mems = {t.name: 0 for t in tools}
    for round_no in range(runs):
        k = round_no % len(tools)
        for t in tools[k:] + tools[:k]:  # rotate, so no tool always runs first after a cleanup
            if t not in tools:
                continue
            if sc.clean:
                sc.clean()
            try:
                secs, kib, cpu = measure(t.argv, t.cwd)
            except Failed as e:
                if t is sc.ours:
                    return "%-26s FAILED: vx failed on run %d (%s)" % (sc.name, round_no + 1, e)
                notes.append("%s failed: %s" % (t.name, e))
                tools.remove(t)
                continue
            times[t.name].append(secs)
            cpus[t.name].append(cpu)
            mems[t.name] = max(mems[t.name], kib)
            log("    %s run %d: %.3fs cpu %.3fs %s" % (t.name, round_no + 1, secs, cpu, fmt_mem(kib)))
    if sc.clean:
        sc.clean()

    med = {t.name: statistics.median(times[t.name]) for t in tools}
    sc.medians = med
    sc.median = med[sc.ours.name]
    sc.cpu_median = statistics.median(cpus[sc.ours.name])
    parts = ["%s %.2fs %s" % (t.name, med[t.name], fmt_mem(mems[t.name])) for t in tools]
    peers = [t.name for t in tools if t is not sc.ours]
    if peers:
        best = min(peers, key=lambda n: med[n])
        # CPU time too: on a busy machine the wall time mostly measures waiting for a core.
        cpu = {n: statistics.median(cpus[n]) for n in med}
        best_cpu = min(peers, key=lambda n: cpu[n])
        ratio = "ours/best %.2f (%s), cpu %.2f (%s)" % (med[sc.ours.name] / med[best], best,
                                                        cpu[sc.ours.name] / max(cpu[best_cpu], 1e-3), best_cpu)
    else:
        ratio = "ours/best n/a (no peer)"
    line = "%-26s %s | %s" % (sc.name, " | ".join(parts), ratio)
    if notes:
        line += "  [" + "; ".join(notes) + "]"
    return line


class Suite:
    def __init__(self, args):
        self.args = args
        self.vx = os.path.abspath(args.vx)
        self.work = os.path.abspath(args.work)
        self.out = os.path.join(self.work, "out")
        os.makedirs(self.work, exist_ok=True)

    def path(self, *p):
        return os.path.join(self.work, *p)

    def log(self, text):
        if self.args.verbose:
            print(text, file=sys.stderr, flush=True)

    # ---- inputs ------------------------------------------------------------------------------
    def corpus(self, name, *extra):
        target = self.path(name)
        self.log("  corpus %s %s" % (name, " ".join(extra)))
        sh([sys.executable, os.path.join(HERE, "make_corpus.py"), target, "--seed", str(self.args.seed), *extra])
        return target

    def archive(self, name, source, make):
        """Makes an input archive from the corpus `source` once; `make(tmp_path)` writes it."""
        target = self.path(name)
        stamp = self.path(source + ".stamp")
        if os.path.exists(target) and os.path.getmtime(target) >= os.path.getmtime(stamp):
            return target
        tmp = target + ".part" + os.path.splitext(name)[1]
        if os.path.exists(tmp):
            os.remove(tmp)
        self.log("  making %s" % name)
        make(tmp)
        os.replace(tmp, target)
        return target

    def clean_out(self):
        shutil.rmtree(self.out, ignore_errors=True)
        os.makedirs(self.out)

    def verify_tree(self, expected_root):
        def check():
            expected = tree_stats(expected_root)
            got = tree_stats(self.out)
            return None if got == expected else "%d files, %d bytes; expected %d files, %d bytes" % (*got, *expected)
        return check

    def verify_archive(self, path, tester):
        def check():
            try:
                sh(tester + [path])
            except Failed as e:
                return "%s does not accept it: %s" % (tester[0], e)
            return None
        return check

    # ---- scenarios ---------------------------------------------------------------------------
    def scenarios(self):
        a = self.args
        vx, out = self.vx, self.out
        # Corpora are made when the first scenario that needs them runs (and kept for the next run).
        tree = lambda: self.corpus("tree", "--mb", str(a.mb))
        tree50 = lambda: self.corpus("tree50", "--mb", str(a.mb_7z))
        q = ["-q"]
        scs = []

        def extract_tools(archive, peers):
            return Tool("vx", [vx, "extract", archive, "-o", out] + q), peers

        # ZIP
        zip_path = self.path("tree.zip")

        def make_zip():
            tree()
            self.archive("tree.zip", "tree", lambda tmp: sh(["zip", "-q", "-r", "-5", tmp, "tree"], cwd=self.work))
        ours, peers = extract_tools(zip_path, [
            Tool("unzip", ["unzip", "-q", "-o", zip_path, "-d", out]),
            Tool("7zz", ["7zz", "x", "-y", "-bd", "-o" + out, zip_path]),
            Tool("bsdtar", ["bsdtar", "-xf", zip_path, "-C", out]),
        ])
        scs.append(Scenario("zip extract", ours, peers, prepare=make_zip, clean=self.clean_out,
                            verify=self.verify_tree(self.work + "/tree")))

        made = self.path("out", "made.zip")
        scs.append(Scenario(
            "zip create -5", Tool("vx", [vx, "create", made, "tree", "--level", "5"] + q, cwd=self.work),
            [Tool("zip", ["zip", "-q", "-r", "-5", made, "tree"], cwd=self.work),
             Tool("7zz", ["7zz", "a", "-tzip", "-mx=5", "-bd", made, "tree"], cwd=self.work),
             Tool("bsdtar", ["bsdtar", "--format", "zip", "--options", "zip:compression-level=5", "-cf", made, "tree"],
                  cwd=self.work)],
            prepare=tree, clean=self.clean_out, verify=self.verify_archive(made, ["unzip", "-tq"])))

        many = self.path("many.zip")
        scs.append(Scenario(
            "zip list %s entries" % format(a.entries, ","), Tool("vx", [vx, "list", many]),
            [Tool("unzip", ["unzip", "-l", many]), Tool("7zz", ["7zz", "l", many]),
             Tool("bsdtar", ["bsdtar", "-tvf", many])],
            prepare=lambda: self.corpus("many.zip", "--entries", str(a.entries))))
        # The same listing written to a file, as a user saving it would (the goal is for both: ≤ 0.8 × unzip).
        listed = self.path("out", "list.txt")
        to_file = lambda name, cmd: Tool(name, ["sh", "-c", cmd + ' "$1" > "$2"', "sh", many, listed], needs=cmd.split()[0])
        scs.append(Scenario(
            "zip list %s to a file" % format(a.entries, ","), to_file("vx", shlex.quote(vx) + " list"),
            [to_file("unzip", "unzip -l"), to_file("7zz", "7zz l"), to_file("bsdtar", "bsdtar -tvf")],
            prepare=lambda: self.corpus("many.zip", "--entries", str(a.entries)), clean=self.clean_out))

        # 7z, as 7-Zip writes it by default (one solid block), in solid blocks of 8 MB, and not solid
        for label, name, solid in (("7z extract", "tree50.7z", []), ("7z extract, 8 MB blocks", "tree50.ms8m.7z", ["-ms=8m"]),
                                   ("7z extract, not solid", "tree50.msoff.7z", ["-ms=off"])):
            sz_path = self.path(name)

            def make_7z(name=name, solid=solid):
                tree50()
                self.archive(name, "tree50",
                             lambda tmp: sh(["7zz", "a", "-t7z", "-mx=5", *solid, "-bd", tmp, "tree50"], cwd=self.work))
            ours, peers = extract_tools(sz_path, [
                Tool("7zz", ["7zz", "x", "-y", "-bd", "-o" + out, sz_path]),
                Tool("bsdtar", ["bsdtar", "-xf", sz_path, "-C", out]),
            ])
            scs.append(Scenario(label, ours, peers, prepare=make_7z, clean=self.clean_out,
                                verify=self.verify_tree(self.work + "/tree50")))
        made7 = self.path("out", "made.7z")
        scs.append(Scenario(
            "7z create -5", Tool("vx", [vx, "create", made7, "tree50", "--level", "5"] + q, cwd=self.work),
            [Tool("7zz", ["7zz", "a", "-t7z", "-mx=5", "-bd", made7, "tree50"], cwd=self.work),
             Tool("bsdtar", ["bsdtar", "--format", "7zip", "--options", "7zip:compression=lzma2,7zip:compression-level=5",
                             "-cf", made7, "tree50"], cwd=self.work)],
            prepare=tree50, clean=self.clean_out, verify=self.verify_archive(made7, ["7zz", "t", "-bd"])))

        # tar family: inputs made by GNU tar with its default compressor settings
        # "tar.xz -T0": xz's multi-threaded writer cuts the stream into blocks, which decode in parallel.
        for label, ext, flag in (("tar.gz", "tar.gz", ["-z"]), ("tar.zst", "tar.zst", ["--zstd"]),
                                 ("tar.xz", "tar.xz", ["-J"]), ("tar.xz -T0", "mt.tar.xz", ["-I", "xz -T0"])):
            name = "tree." + ext
            path = self.path(name)

            def make(name=name, flag=flag):
                tree()
                self.archive(name, "tree", lambda tmp: sh(["tar", *flag, "-cf", tmp, "tree"], cwd=self.work))
            ours, peers = extract_tools(path, [
                Tool("gnu-tar", ["tar", "-xf", path, "-C", out]),
                Tool("bsdtar", ["bsdtar", "-xf", path, "-C", out]),
            ])
            scs.append(Scenario(label + " extract", ours, peers, prepare=make, clean=self.clean_out,
                                verify=self.verify_tree(self.work + "/tree")))

        # Formats read only: a tar in LZ4 frames (as `tar -I lz4` writes it) and a Rock Ridge / Joliet
        # disc image of the same tree, against bsdtar, which reads both through libarchive.
        for label, name, make_cmd in (
                ("tar.lz4 extract", "tree.tar.lz4", lambda tmp: ["tar", "-I", "lz4 -q", "-cf", tmp, "tree"]),
                ("iso extract", "tree.iso", lambda tmp: ["genisoimage", "-quiet", "-J", "-R", "-o", tmp, "tree"])):
            path = self.path(name)

            def make(name=name, make_cmd=make_cmd):
                tree()
                self.archive(name, "tree", lambda tmp: sh(make_cmd(tmp), cwd=self.work))
            ours, peers = extract_tools(path, [Tool("bsdtar", ["bsdtar", "-xf", path, "-C", out])])
            scs.append(Scenario(label, ours, peers, prepare=make, clean=self.clean_out,
                                verify=self.verify_tree(self.work + "/tree")))

        madetgz = self.path("out", "made.tar.gz")
        scs.append(Scenario(
            "tar.gz create -5", Tool("vx", [vx, "create", madetgz, "tree", "--level", "5"] + q, cwd=self.work),
            [Tool("gnu-tar", ["tar", "-I", "gzip -5", "-cf", madetgz, "tree"], cwd=self.work),
             Tool("bsdtar", ["bsdtar", "--options", "gzip:compression-level=5", "-czf", madetgz, "tree"], cwd=self.work),
             # The multi-core peer: the same tar stream compressed in parallel blocks.
             Tool("pigz", ["tar", "-I", "pigz -5", "-cf", madetgz, "tree"], cwd=self.work, needs="pigz")],
            prepare=tree, clean=self.clean_out, verify=self.verify_archive(madetgz, ["tar", "-tzf"])))

        scs.extend(self.media_scenarios())
        scs.append(self.rar_scenario())
        if a.huge:
            scs.append(self.huge_scenario())
        return scs

    def media_scenarios(self):
        """ZIP creation of incompressible data (what users archive most: photos, videos, archives),
        once as many mid-sized files and once as a few large ones of the same total. Besides each
        line's ratio to the peers, vx's time per byte on the mid-sized files is compared with the
        large files' (goal: at most 1.2)."""
        made = self.path("out", "made.zip")
        scs = []
        for label, name, lo, hi in (("4 large", "media_large", 20480, 20480),
                                    ("mid-sized", "media_mid", 256, 8192)):
            corpus = lambda name=name, lo=lo, hi=hi: self.corpus(
                name, "--media-mb", "80", "--media-min-kb", str(lo), "--media-max-kb", str(hi))
            scs.append(Scenario(
                "zip create -5 media %s" % label,
                Tool("vx", [self.vx, "create", made, name, "--level", "5", "-q"], cwd=self.work),
                [Tool("zip", ["zip", "-q", "-r", "-5", made, name], cwd=self.work),
                 Tool("7zz", ["7zz", "a", "-tzip", "-mx=5", "-bd", made, name], cwd=self.work)],
                prepare=corpus, clean=self.clean_out, verify=self.verify_archive(made, ["unzip", "-tq"])))
        large, mid = scs

        def per_byte():
            if not large.median or not mid.median:
                return None
            size = lambda name: tree_stats(self.path(name))[1]
            per = lambda a, b: (a / size("media_mid")) / (b / size("media_large"))
            return "%-26s vx per byte, mid-sized ÷ large files %.2f, cpu %.2f (goal ≤ 1.20)" % (
                "zip create -5 media", per(mid.median, large.median), per(mid.cpu_median, large.cpu_median))
        mid.then = per_byte
        return scs

    def rar_scenario(self):
        """The RAR corpus has many small archives: each tool extracts all of them in one timed loop.
        Only archives that bsdtar reads without a password take part, so both do the same work."""
        corpus = RAR_CORPUS if os.path.isdir(RAR_CORPUS) else None
        loop = 'out=$1; shift; i=0; for f; do i=$((i+1)); mkdir -p "$out/$i"; %s || exit 1; done'
        files = []
        ours = Tool("vx", ["sh", "-c", loop % ('"$VX" extract "$f" -o "$out/$i" -q'), "sh", self.out], needs=self.vx)
        bsd = Tool("bsdtar", ["sh", "-c", loop % 'bsdtar -xf "$f" -C "$out/$i"', "sh", self.out], needs="bsdtar")
        os.environ["VX"] = self.vx

        def prepare():
            if not corpus:
                raise Failed("no RAR corpus in tests/corpus/rar")
            for name in sorted(os.listdir(corpus)):
                if not name.endswith(".rar") or re.search(r"\.part[2-9]\.rar$", name):
                    continue
                with open(os.path.join(corpus, name + ".exp"), errors="replace") if os.path.exists(
                        os.path.join(corpus, name + ".exp")) else open(os.devnull) as f:
                    if "PASSWORD" in f.read():
                        continue
                path = os.path.join(corpus, name)
                self.clean_out()
                if shutil.which("bsdtar") and subprocess.run(["bsdtar", "-xf", path, "-C", self.out],
                                                             capture_output=True).returncode != 0:
                    continue
                self.clean_out()
                if subprocess.run([self.vx, "extract", path, "-o", self.out, "-q"], capture_output=True).returncode != 0:
                    continue
                files.append(path)
            if not files:
                raise Failed("vx reads none of the RAR archives bsdtar reads")
            ours.argv.extend(files)
            bsd.argv.extend(files)
            sc.name = "rar extract (%d archives)" % len(files)

        sc = Scenario("rar extract", ours, [bsd], prepare=prepare, clean=self.clean_out)
        return sc

    def huge_scenario(self):
        path = self.path("huge.zip")
        out = self.out
        expected = (1, int(self.args.huge_gib * (1 << 30)))

        def check():
            got = tree_stats(out)
            return None if got == expected else "%d files, %d bytes; expected %d file, %d bytes" % (*got, *expected)
        return Scenario(
            "zip extract one %.1f GiB entry" % self.args.huge_gib,
            Tool("vx", [self.vx, "extract", path, "-o", out, "-q"]),
            [Tool("unzip", ["unzip", "-q", "-o", path, "-d", out]),
             Tool("7zz", ["7zz", "x", "-y", "-bd", "-o" + out, path]),
             Tool("bsdtar", ["bsdtar", "-xf", path, "-C", out])],
            prepare=lambda: self.corpus("huge.zip", "--huge-gib", str(self.args.huge_gib)),
            clean=self.clean_out, verify=check, runs=1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vx", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--mb", type=int, default=200)
    ap.add_argument("--mb-7z", type=int, default=50)
    ap.add_argument("--entries", type=int, default=200000)
    ap.add_argument("--huge", action="store_true")
    ap.add_argument("--huge-gib", type=float, default=4.5)
    ap.add_argument("--only", help="run only scenarios whose name contains this text")
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args()

    suite = Suite(args)
    commit = subprocess.run(["git", "-C", HERE, "rev-parse", "--short", "HEAD"], capture_output=True,
                            text=True).stdout.strip()
    cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
    print("vellox benchmarks  %s  commit %s  %s  %d cores (%s)  runs %d  median wall time, peak RSS" % (
        datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), commit or "?", platform.machine(), os.cpu_count(), cpu,
        args.runs), flush=True)
    for sc in suite.scenarios():
        if args.only and args.only not in sc.name:
            continue
        suite.log("scenario %s" % sc.name)
        print(run_scenario(sc, args.runs, suite.log), flush=True)
        extra = sc.then() if sc.then else None
        if extra:
            print(extra, flush=True)
    shutil.rmtree(suite.out, ignore_errors=True)


if __name__ == "__main__":
    main()
