#!/usr/bin/env python3
"""Writes a seed corpus for one libFuzzer target from the real archives in tests/corpus.

Each target frames its input its own way (see the comment at the top of each *_fuzz.cpp); the
seeds are framed the same way, so the fuzzer starts from inputs that reach deep into the reader.
Usage: fuzz/seeds.py TARGET OUT_DIR   (TARGET: zip_fuzz, sevenz_fuzz, rar4_fuzz, rar5_fuzz,
rar_volumes_fuzz, tar_fuzz, update_fuzz, request_fuzz)
"""
import bz2
import gzip
import io
import lzma
import os
import shutil
import subprocess
import sys
import tarfile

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


def tool(command, data):
    """The output of a tool fed `data`, or None when the tool is missing or refuses it."""
    if not shutil.which(command[0]):
        return None
    done = subprocess.run(command, input=data, capture_output=True)
    return done.stdout if done.returncode == 0 and done.stdout else None


def made_tar():
    """A small tar with a folder, text, a link and a long name: the corpus holds few whole tars."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for path, body in (("docs/readme.txt", b"hello\n" * 50), ("docs/" + "n" * 120 + ".txt", bytes(range(256)) * 8)):
            info = tarfile.TarInfo(path)
            info.size, info.mtime = len(body), 1600000000
            tar.addfile(info, io.BytesIO(body))
        link = tarfile.TarInfo("docs/link")
        link.type, link.linkname = tarfile.SYMTYPE, "readme.txt"
        tar.addfile(link)
    return out.getvalue()


def read_only_seeds(name, data):
    """A tar compressed by the read-only compressors and re-written by bsdtar in the archive
    formats it writes; the first byte picks the reader as in tar_fuzz.cpp."""
    yield name + ".lzma", b"\x05" + lzma.compress(data, format=lzma.FORMAT_ALONE)
    for pick, command in ((6, ["compress", "-c", "-f"]), (7, ["lzip", "-c"]), (8, ["lz4", "-q", "-c"])):
        packed = tool(command, data)
        if packed:
            yield "%s.%d" % (name, pick), bytes([pick]) + packed
    for pick, fmt in ((9, "iso9660"), (12, "newc"), (12, "odc"), (13, "arbsd")):
        packed = tool(["bsdtar", "-cf", "-", "--format", fmt, "@-"], data)
        if packed:
            yield "%s.%s" % (name, fmt), bytes([pick]) + packed
            if fmt == "newc":  # the same cpio as an RPM package's uncompressed payload
                lead = b"\xed\xab\xee\xdb" + bytes(92)
                empty_header = b"\x8e\xad\xe8\x01" + bytes(12)
                yield name + ".rpm", b"\x0e" + lead + empty_header + empty_header + packed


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
            yield from read_only_seeds(name, data)
    if target == "tar_fuzz":
        yield from read_only_seeds("made.tar", made_tar())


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
