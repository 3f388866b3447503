#!/usr/bin/env bash
# Writes the seeded benchmark corpus (about 200 MB) into $1: logs and prose that compress well,
# source-like small files, semi-compressible binaries and incompressible blobs. The same seed
# gives the same bytes on every machine, so figures from different runs compare.
set -euo pipefail
out=${1:?usage: tar_corpus.sh <folder>}
mkdir -p "$out"
python3 - "$out" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(20240607)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 10))) for _ in range(5000)]

def text(size):
    lines, n = [], 0
    while n < size:
        line = ' '.join(rng.choices(words, k=rng.randint(4, 16)))
        if rng.random() < 0.3:
            line = f'2024-06-{rng.randint(1, 30):02d} {rng.randint(0, 23):02d}:{rng.randint(0, 59):02d} INFO ' + line
        lines.append(line)
        n += len(line) + 1
    return ('\n'.join(lines) + '\n').encode()[:size]

def put(rel, data):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)

block = text(1 << 20)  # reused in shifted slices: generating 80 MB of fresh prose is slow
for i in range(50):
    shift = rng.randrange(len(block))
    put(f'logs/app-{i:02d}.log', (block[shift:] + text(256 << 10) + block[:shift])[: 2 << 20])
for i in range(2000):
    put(f'src/module{i // 100:02d}/file{i:04d}.c', text(rng.randint(2 << 10, 38 << 10)))
for i in range(20):
    # Binary with structure: random records separated by repeated headers.
    parts, n = [], 0
    while n < (2 << 20):
        rec = rng.randbytes(rng.randint(16, 200)) + b'\x00' * rng.randint(0, 300) + b'RECORD-HEADER-v1'
        parts.append(rec)
        n += len(rec)
    put(f'data/table{i:02d}.bin', b''.join(parts)[: 2 << 20])
for i in range(10):
    put(f'media/blob{i}.jpg', rng.randbytes(4 << 20))
PY
du -sb "$out" | awk '{printf "corpus: %.1f MB in %s\n", $1 / 1e6, $2}'
