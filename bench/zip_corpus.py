#!/usr/bin/env python3
"""Writes the seeded ZIP benchmark corpus (about 200 MB) into the folder given.

A few MB-sized text files, 3,000 small text files in nested folders, and incompressible
binaries. The same seed gives the same bytes on every machine."""
import os
import random
import sys

SEED = 20261212


def text(rng, size):
    # A vocabulary with a skewed frequency, so the text compresses like prose (about 3:1).
    vocab = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10))) for _ in range(5000)]
    weights = [1.0 / (i + 1) for i in range(len(vocab))]
    out, n = [], 0
    while n < size:
        picked = rng.choices(vocab, weights, k=4096)
        for i in range(0, len(picked), 12):
            line = " ".join(picked[i:i + 12]) + ".\n"
            out.append(line)
            n += len(line)
    return "".join(out)[:size].encode()


def main(root):
    rng = random.Random(SEED)
    os.makedirs(root, exist_ok=True)
    book = text(rng, 4 << 20)  # a pool the files draw from, so generation stays quick
    for i in range(6):
        size = rng.randint(2 << 20, 6 << 20)
        start = rng.randint(0, len(book) - 1)
        with open(os.path.join(root, f"book{i}.txt"), "wb") as f:
            f.write((book[start:] + book)[:size] if size <= len(book) else (book * 2)[:size])
    for i in range(3000):
        folder = os.path.join(root, "docs", f"d{i % 30:02d}", f"s{i % 7}")
        os.makedirs(folder, exist_ok=True)
        size = rng.randint(1 << 10, 32 << 10)
        start = rng.randint(0, len(book) - size)
        with open(os.path.join(folder, f"note{i:04d}.txt"), "wb") as f:
            f.write(book[start:start + size])
    os.makedirs(os.path.join(root, "bin"), exist_ok=True)
    for i, mb in enumerate([2, 4, 8, 12, 16, 24, 30, 32]):
        with open(os.path.join(root, "bin", f"blob{i}.bin"), "wb") as f:
            f.write(rng.randbytes(mb << 20))


if __name__ == "__main__":
    main(sys.argv[1])
