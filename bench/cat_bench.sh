#!/usr/bin/env bash
# Times `vx cat` of one large ZIP entry to standard output against `unzip -p`, on the same
# archive in the same run: a 1 GB entry, deflated (half text-like, half random data, as the
# other benchmarks' corpora) and stored. Prints medians and ours / peer (target <= 1.0).
#   bench/cat_bench.sh [runs] [megabytes]   (default 3 runs, 1024 MB; VX picks the binary,
#                                             VX_BENCH_DIR the work folder)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
mb=${2:-1024}
vx=${VX:-$repo/build/vellox-cli/vx}
work=${VX_BENCH_DIR:-$(mktemp -d /tmp/vx-cat-bench-XXXXXX)}
trap 'rm -rf "$work"' EXIT
if [ ! -x "$vx" ]; then
  cmake -S "$repo" -B "$repo/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$repo/build" -j2 --target vx
fi

python3 - "$work/big.bin" "$mb" <<'PY'
import random, sys
path, mb = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(3000)]
text = bytearray()
while len(text) < (1 << 20):
    text += rng.choice(words) + b" "
text = bytes(text[: 1 << 20])
with open(path, "wb") as f:
    for i in range(mb):
        f.write(text if i % 2 == 0 else rng.randbytes(1 << 20))
PY
(cd "$work" && zip -q -1 deflated.zip big.bin && zip -q -0 stored.zip big.bin)
echo "entry: $mb MB; $(nproc) cores; $runs runs each"

before_run() { :; }
source "$repo/bench/measure.sh"
for kind in deflated stored; do
  # Into a pipe, as people use it: written straight to /dev/null, the kernel may skip the copy.
  measure "unzip -p ($kind)" "unzip -p '$work/$kind.zip' big.bin | cat > /dev/null"
  measure "vx cat ($kind)" "'$vx' cat '$work/$kind.zip' big.bin | cat > /dev/null"
done
echo
for kind in deflated stored; do
  echo "vx cat / unzip -p ($kind) = $(ratio "${median[vx cat ($kind)]}" "${median[unzip -p ($kind)]}")   (target <= 1.0)"
done
