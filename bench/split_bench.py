#!/usr/bin/env python3
"""Split archives read in place, behind bench/split_bench.sh.

A 7z, a ZIP and a tar.gz of the seeded corpus are cut into name.001, name.002, … and listed and
extracted through their first part by vx and by 7-Zip (for the tar.gz, 7-Zip and GNU tar each
decompress the joined parts into `tar`). vx also reads the archive whole, so a line shows what
reading the parts in place costs over reading one file: listing a split archive should cost what
listing the whole one does, and nothing is copied to a temporary file.
"""
import argparse
import glob
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lib_suite import Scenario, Suite, Tool, run_scenario, sh  # noqa: E402


def cut(path, part_bytes, folder):
    """Cuts `path` into folder/name.001, .002, …; returns the parts."""
    os.makedirs(folder, exist_ok=True)
    base = os.path.join(folder, os.path.basename(path))
    for stale in glob.glob(base + ".[0-9][0-9][0-9]"):
        os.remove(stale)
    parts = []
    with open(path, "rb") as src:
        while True:
            chunk = src.read(part_bytes)
            if not chunk:
                return parts
            parts.append("%s.%03d" % (base, len(parts) + 1))
            with open(parts[-1], "wb") as out:
                out.write(chunk)


def scenarios(suite, args):
    vx, out = suite.vx, suite.out
    q = ["-q"]
    made = {}

    def prepare(kind, argv):
        def run():
            suite.corpus("tree", "--mb", str(args.mb))
            whole = suite.archive("tree." + kind, "tree", lambda tmp: sh(argv(tmp), cwd=suite.work))
            made[kind] = cut(whole, args.part_mb << 20, suite.path("split"))
        return run

    kinds = [
        ("7z", lambda tmp: ["7zz", "a", "-t7z", "-mx=1", "-bd", tmp, "tree"]),
        ("zip", lambda tmp: ["zip", "-q", "-r", "-1", tmp, "tree"]),
        ("tar.gz", lambda tmp: ["tar", "-czf", tmp, "tree"]),
    ]
    for kind, argv in kinds:
        whole = suite.path("tree." + kind)
        first = suite.path("split", "tree.%s.001" % kind)
        tar = kind == "tar.gz"
        if tar:
            # The peers join the parts themselves and untar the stream.
            list_peers = [
                Tool("7zz", ["sh", "-c", '7zz x -so -bd "$1" | tar -tf - >/dev/null', "sh", first], needs="7zz"),
                Tool("cat+tar", ["sh", "-c", 'cat "${1%.001}".[0-9][0-9][0-9] | tar -tzf - >/dev/null', "sh", first],
                     needs="tar"),
            ]
            extract_peers = [
                Tool("7zz", ["sh", "-c", '7zz x -so -bd "$1" | tar -xf - -C "$2"', "sh", first, out], needs="7zz"),
                Tool("cat+tar", ["sh", "-c", 'cat "${1%.001}".[0-9][0-9][0-9] | tar -xzf - -C "$2"', "sh", first, out],
                     needs="tar"),
            ]
        else:
            list_peers = [Tool("7zz", ["7zz", "l", first])]
            extract_peers = [Tool("7zz", ["7zz", "x", "-y", "-bd", "-o" + out, first])]
        yield Scenario("split %s list" % kind, Tool("vx", [vx, "list", first]),
                       list_peers + [Tool("vx-whole", [vx, "list", whole], needs=vx)], prepare=prepare(kind, argv))
        yield Scenario("split %s extract" % kind, Tool("vx", [vx, "extract", first, "-o", out] + q),
                       extract_peers + [Tool("vx-whole", [vx, "extract", whole, "-o", out] + q, needs=vx)],
                       prepare=prepare(kind, argv), clean=suite.clean_out,
                       verify=suite.verify_tree(suite.path("tree")))


def ratios(sc):
    m = sc.medians
    if "vx" not in m:
        return None
    shown = ["vx ÷ %s %.2f" % (name, m["vx"] / m[name]) for name in m if name != "vx" and m[name] > 0]
    return "%-26s %s" % ("", ", ".join(shown))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vx", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--mb", type=int, default=300, help="corpus size in MB")
    ap.add_argument("--part-mb", type=int, default=50, help="size of one part in MB")
    ap.add_argument("--only", help="run only scenarios whose name contains this text")
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args()
    suite = Suite(args)
    print("split archives read in place: corpus %d MB, parts of %d MB, runs %d, median wall time, peak RSS" % (
        args.mb, args.part_mb, args.runs), flush=True)
    for sc in scenarios(suite, args):
        if args.only and args.only not in sc.name:
            continue
        print(run_scenario(sc, args.runs, suite.log), flush=True)
        line = ratios(sc)
        if line:
            print(line, flush=True)


if __name__ == "__main__":
    main()
