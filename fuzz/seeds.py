#!/usr/bin/env python3
"""Writes a seed corpus for one libFuzzer target from the real archives in tests/corpus.

Each target frames its input its own way (see the comment at the top of each *_fuzz.cpp); the
seeds are framed the same way, so the fuzzer starts from inputs that reach deep into the reader.
Usage: fuzz/seeds.py TARGET OUT_DIR   (TARGET: zip_fuzz, sevenz_fuzz, rar4_fuzz, rar5_fuzz,
rar_volumes_fuzz, tar_fuzz, update_fuzz, request_fuzz)
"""
import bz2
import gzip
import lzma
import os
import shutil
import subprocess
import sys

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "corpus")
RAR4 = b"Rar!\x1a\x07\x00"
RAR5 = b"Rar!\x1a\x07\x01\x00"


def archives():
    for root, _, names in os.walk(CORPUS):
        for name in sorted(names):
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                yield path, f.read()


def zstd(data):
    if not shutil.which("zstd"):
        return None
    return subprocess.run(["zstd", "-q", "-c"], input=data, capture_output=True, check=True).stdout


# One request of each kind the C interface takes, in the shapes callers send (request_fuzz: the
# first byte picks the function).
REQUESTS = [
    (0, {"path": "a.zip", "password": "pw", "charset": "gbk"}),
    (1, {"path": "a.7z", "charset": "auto"}),
    (2, {"path": "a.zip", "dest": "out", "entries": [0, 2, 2], "overwrite": "rename", "password": None}),
    (3, {"dest": "b.7z", "sources": ["x", "y/z"], "format": "7z", "level": 9, "password": "pw", "volume": 1000,
         "charset": "auto"}),
    (4, {"path": "a.zip", "level": 1, "add": [{"source": "s.txt", "folder": "docs"}], "delete": [1, 3],
         "rename": [{"index": 0, "name": "new/name.txt"}]}),
    (5, {}),
]


def seeds(target):
    """Yields (name, bytes) for the target."""
    if target == "request_fuzz":
        import json
        for pick, request in REQUESTS:
            yield "request%d" % pick, bytes([pick]) + json.dumps(request).encode()
        return
    for path, data in archives():
        name = os.path.relpath(path, CORPUS).replace(os.sep, "_")
        if target == "zip_fuzz" and data[:2] == b"PK":
            yield name, data
        elif target == "sevenz_fuzz" and data[:6] == b"7z\xbc\xaf\x27\x1c":
            yield name, data
        elif target == "rar4_fuzz" and data[:7] == RAR4:
            yield name, b"\x00" + data[7:]  # even first byte: an archive body behind the marker
        elif target == "rar5_fuzz" and data[:8] == RAR5:
            yield name, b"\x00" + data[8:]  # the body behind the signature, no password
            yield name + ".pw", b"\x01" + data[8:]
        elif target == "rar_volumes_fuzz" and data[:7] == RAR4:
            # The first byte: bit 1 the format, bits 2-3 the volume count less one.
            yield name, b"\x00" + data[7:]
            yield name + ".3", b"\x08" + data[7:]
        elif target == "rar_volumes_fuzz" and data[:8] == RAR5:
            yield name, b"\x02" + data[8:]
            yield name + ".3", b"\x0a" + data[8:]
        elif target == "update_fuzz" and len(data) <= 64 << 10:
            # The first byte: the name (zip, 7z, tar, tar.gz) and which edits are made.
            if data[:2] == b"PK":
                yield name, b"\x10" + data
                yield name + ".del", b"\x0c" + data
            elif data[:6] == b"7z\xbc\xaf\x27\x1c":
                yield name, b"\x11" + data
                yield name + ".del", b"\x0d" + data
            elif data[257:262] == b"ustar":
                yield name, b"\x12" + data
                yield name + ".gz", b"\x1f" + gzip.compress(data, mtime=0)
        elif target == "tar_fuzz" and data[257:262] == b"ustar":
            # The first byte picks the decoder: none, gzip, bzip2, xz, zstd.
            yield name, b"\x00" + data
            yield name + ".gz", b"\x01" + gzip.compress(data, mtime=0)
            yield name + ".bz2", b"\x02" + bz2.compress(data)
            yield name + ".xz", b"\x03" + lzma.compress(data)
            packed = zstd(data)
            if packed:
                yield name + ".zst", b"\x04" + packed


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    target, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    count = 0
    for name, data in seeds(target):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        count += 1
    if count == 0:
        sys.exit("no seeds for %s in %s" % (target, CORPUS))
    print("%s: %d seeds" % (target, count))


if __name__ == "__main__":
    main()
