#!/usr/bin/env python3
"""Writes the seeded benchmark corpus for the 7z benchmark: about 50 MB of text-like and
incompressible files in a few folders. Same seed, same bytes."""
import os
import random
import sys

root = sys.argv[1]
scale = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
rng = random.Random(20261212)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 10))) for _ in range(5000)]
weights = [1.0 / (i + 1) for i in range(len(words))]  # Zipf-like, as in prose
cum = []
acc = 0.0
for w in weights:
    acc += w
    cum.append(acc)


def text(size):
    out = []
    n = 0
    while n < size:
        line = ' '.join(rng.choices(words, cum_weights=cum, k=rng.randint(5, 16))) + '\n'
        out.append(line)
        n += len(line)
    return ''.join(out)[:size].encode()


plan = [('docs/a.txt', 9_000_000, 't'), ('docs/b.txt', 7_000_000, 't'), ('docs/c.log', 6_000_000, 't'),
        ('src/d.txt', 5_000_000, 't'), ('src/e.txt', 3_000_000, 't'), ('src/small', 0, 'many'),
        ('media/f.bin', 8_000_000, 'r'), ('media/g.bin', 6_000_000, 'r'), ('h.bin', 2_000_000, 'r')]
for path, size, kind in plan:
    full = os.path.join(root, path)
    if kind == 'many':
        os.makedirs(full, exist_ok=True)
        for i in range(200):
            with open(os.path.join(full, f'{i:03}.txt'), 'wb') as f:
                f.write(text(int(rng.randint(1000, 40000) * scale)))
        continue
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, 'wb') as f:
        f.write(text(int(size * scale)) if kind == 't' else rng.randbytes(int(size * scale)))
