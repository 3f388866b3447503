#!/usr/bin/env python3
"""Makes the benchmark corpus: the same bytes for the same arguments, on every machine.

    make_corpus.py OUT [--mb 200] [--seed 1] [--small 3000]
    make_corpus.py OUT --entries 200000        # a ZIP with that many tiny entries (written as OUT)
    make_corpus.py OUT --huge-gib 4.5          # a ZIP holding one entry of that many GiB of text
    make_corpus.py OUT --media-mb 80 [--media-min-kb 256] [--media-max-kb 8192]
                                               # a folder of incompressible files (photos, videos,
                                               # archives) of sizes in that range, 80 MiB in all

The tree has three kinds of content, because archivers behave very differently on each:
  text/   a few large text files (several MB each): compressible, long matches
  small/  many small text files in nested folders: per-entry overhead dominates
  bin/    incompressible binaries: stored or barely compressed, raw throughput
About half of the bytes are text, the rest binary. A stamp file records the arguments, so a
second call with the same arguments returns at once.

Format helpers may call this for their own benchmarks (bench/<format>_bench.sh).
"""
import argparse
import os
import random
import shutil
import sys
import zipfile

WORDS = (
    "archive entry folder header stream block window match literal offset length table index "
    "record volume checksum cipher salt key table count size packed stored deflate inflate "
    "the of and to in is that for it as with was on be by at this from or have an they which one "
    "you were her all she there would their we him been has when who will more no if out so said "
    "what up its about into than them can only other new some could time these two may then do "
    "first any my now such like our over man me even most made after also did many before must "
    "through back years where much your way well down should because each just those people "
    "数据 文件 压缩 解压 目录 名称 大小 时间"
).split()
FIXED_TIME = (2024, 1, 2, 3, 4, 6)


def text_bytes(rng, size):
    """Pseudo-prose: seeded words in lines of varying length; compresses about 3:1 like real text."""
    out = []
    total = 0
    weights = [1.0 / (i + 1) for i in range(len(WORDS))]  # Zipf-like, as in natural language
    while total < size:
        words = rng.choices(WORDS, weights=weights, k=4096)
        pos = 0
        while pos < len(words):
            n = rng.randint(6, 16)
            line = (" ".join(words[pos:pos + n]) + ".\n").encode()
            out.append(line)
            total += len(line)
            pos += n
    return b"".join(out)[:size]


def make_tree(out, mb, seed, small):
    rng = random.Random(seed)
    budget = mb << 20
    small_bytes = 0
    # 3,000 small text files of 512 B to 8 KiB, 30 to a folder, three levels deep.
    for i in range(small):
        folder = os.path.join(out, "small", "d%02d" % (i % 10), "e%02d" % (i // 300), "f%03d" % ((i // 30) % 10))
        os.makedirs(folder, exist_ok=True)
        size = rng.randint(512, 8192)
        with open(os.path.join(folder, "note%04d.txt" % i), "wb") as f:
            f.write(text_bytes(rng, size))
        small_bytes += size
    rest = max(budget - small_bytes, 0)
    # Large text files of 4 to 12 MB (scaled down for small corpora), up to half the budget.
    os.makedirs(os.path.join(out, "text"))
    text_left = rest // 2
    i = 0
    while text_left > 0:
        size = min(text_left, rng.randint(min(4 << 20, text_left), min(12 << 20, max(text_left, 1))))
        with open(os.path.join(out, "text", "book%02d.txt" % i), "wb") as f:
            f.write(text_bytes(rng, size))
        text_left -= size
        i += 1
    # Incompressible binaries of 8 to 32 MB: the rest.
    os.makedirs(os.path.join(out, "bin"))
    bin_left = rest - rest // 2
    i = 0
    while bin_left > 0:
        size = min(bin_left, rng.randint(8 << 20, 32 << 20))
        with open(os.path.join(out, "bin", "blob%02d.bin" % i), "wb") as f:
            for start in range(0, size, 1 << 20):
                f.write(rng.randbytes(min(1 << 20, size - start)))
        bin_left -= size
        i += 1


def make_many_entries(out, count, seed):
    """A ZIP of `count` tiny stored entries in 1,000 folders (a listing benchmark)."""
    rng = random.Random(seed)
    tmp = out + ".part"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_STORED, allowZip64=True) as z:
        for i in range(count):
            info = zipfile.ZipInfo("dir%03d/file%06d.txt" % (i % 1000, i), FIXED_TIME)
            z.writestr(info, b"%d %d\n" % (i, rng.getrandbits(32)))
    os.replace(tmp, out)


def make_huge_entry(out, gib, seed):
    """A ZIP (ZIP64) whose one entry is `gib` GiB of text, compressed at level 1 as it streams."""
    rng = random.Random(seed)
    block = text_bytes(rng, 1 << 20)
    total = int(gib * (1 << 30))
    tmp = out + ".part"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED, compresslevel=1, allowZip64=True) as z:
        info = zipfile.ZipInfo("huge.txt", FIXED_TIME)
        info.compress_type = zipfile.ZIP_DEFLATED
        with z.open(info, "w", force_zip64=True) as f:
            done = 0
            while done < total:
                n = min(len(block), total - done)
                f.write(block[:n])
                done += n
    os.replace(tmp, out)


def make_media(out, mb, min_kb, max_kb, seed):
    """Incompressible files of random sizes between min_kb and max_kb."""
    rng = random.Random(seed)
    os.makedirs(out)
    left = mb << 20
    i = 0
    while left > 0:
        size = min(left, rng.randint(min(min_kb, max_kb) << 10, max_kb << 10))
        with open(os.path.join(out, "media%04d.bin" % i), "wb") as f:
            for start in range(0, size, 1 << 20):
                f.write(rng.randbytes(min(1 << 20, size - start)))
        left -= size
        i += 1


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("out")
    ap.add_argument("--mb", type=int, default=200, help="total size of the tree in MiB")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--small", type=int, default=3000, help="number of small files")
    ap.add_argument("--entries", type=int, help="write a ZIP of this many tiny entries instead of a tree")
    ap.add_argument("--huge-gib", type=float, help="write a ZIP with one entry of this many GiB instead")
    ap.add_argument("--media-mb", type=int, help="write a folder of this many MiB of incompressible files instead")
    ap.add_argument("--media-min-kb", type=int, default=256, help="the smallest media file, in KiB")
    ap.add_argument("--media-max-kb", type=int, default=8192, help="the largest media file, in KiB")
    args = ap.parse_args()

    stamp_text = repr(sorted(vars(args).items()))
    stamp = args.out.rstrip("/") + ".stamp"
    if os.path.exists(args.out) and os.path.exists(stamp):
        with open(stamp) as f:
            if f.read() == stamp_text:
                return 0
    if os.path.isdir(args.out):
        shutil.rmtree(args.out)
    elif os.path.exists(args.out):
        os.remove(args.out)

    if args.entries:
        make_many_entries(args.out, args.entries, args.seed)
    elif args.huge_gib:
        make_huge_entry(args.out, args.huge_gib, args.seed)
    else:
        tmp = args.out.rstrip("/") + ".part"
        shutil.rmtree(tmp, ignore_errors=True)
        if args.media_mb:
            make_media(tmp, args.media_mb, args.media_min_kb, args.media_max_kb, args.seed)
        else:
            make_tree(tmp, args.mb, args.seed, args.small)
        # One fixed time on everything, so archives made from the tree are identical run to run.
        stamp_time = 1704164646
        for base, dirs, files in os.walk(tmp):
            for name in files + dirs:
                os.utime(os.path.join(base, name), (stamp_time, stamp_time))
        os.replace(tmp, args.out)
    with open(stamp, "w") as f:
        f.write(stamp_text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
