#!/usr/bin/env bash
# Times tar.zst, tar.xz and tar.bz2 creation by vx against the pipelines people use (GNU tar into
# zstd -T0, xz -T0, bzip2 through tar -j, and lbzip2 where installed) on the same folder in the
# same run, at the same compression level; prints medians and the ratios the targets are stated
# in (ours / peer: below 1.0 is faster or smaller).
#   bench/tar_create_bench.sh [runs] [folder]   (default 3 runs over the seeded corpus;
#                                                VX_BENCH_DIR picks the work folder, VX the binary)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
work=${VX_BENCH_DIR:-/tmp/vellox-bench}
runs=${1:-3}
vx=${VX:-$repo/build/vellox-cli/vx}
mkdir -p "$work"
if [ ! -x "$vx" ]; then
  cmake -S "$repo" -B "$repo/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$repo/build" -j2 --target vx
fi
[ -n "${2:-}" ] || [ -d "$work/corpus" ] || "$repo/bench/tar_corpus.sh" "$work/corpus"
src=$(cd "${2:-$work/corpus}" && pwd)
parent=$(dirname "$src") name=$(basename "$src")
out=$work/create-out
mkdir -p "$out"

before_run() { rm -f "$out"/*; }
source "$repo/bench/measure.sh"
# keep <file> <copy>: the last run's output, kept for the size comparison.
keep() { echo "cp '$out/$1' '$work/$2'"; }

echo "folder: $src, $(du -sb "$src" | cut -f1) bytes; $(nproc) cores; $runs runs each"
# vx's level 5 is zstd's 3 (its default); 6 is xz's 6; 9 is bzip2's 9 (tar -j's default).
measure "tar -c | zstd -T0 -3" "tar -C '$parent' -cf - '$name' | zstd -q -T0 -3 > '$out/peer.tar.zst'; $(keep peer.tar.zst peer.tar.zst)"
measure "vx create tar.zst --level 5" "'$vx' create -q '$out/ours.tar.zst' '$src' --level 5 >/dev/null; $(keep ours.tar.zst ours.tar.zst)"
measure "tar -c | xz -T0 -6" "tar -C '$parent' -cf - '$name' | xz -T0 -6 > '$out/peer.tar.xz'; $(keep peer.tar.xz peer.tar.xz)"
measure "vx create tar.xz --level 6" "'$vx' create -q '$out/ours.tar.xz' '$src' --level 6 >/dev/null; $(keep ours.tar.xz ours.tar.xz)"
measure "tar -cjf" "tar -C '$parent' -cjf '$out/peer.tar.bz2' '$name'"
measure "vx create tar.bz2 --level 9" "'$vx' create -q '$out/ours.tar.bz2' '$src' --level 9 >/dev/null; $(keep ours.tar.bz2 ours.tar.bz2)"
if command -v lbzip2 >/dev/null; then
  measure "tar -c | lbzip2 -9" "tar -C '$parent' -cf - '$name' | lbzip2 -9 > '$out/lbzip2.tar.bz2'"
fi
rm -rf "$out"

size() { stat -c %s "$work/$1"; }
echo
echo "tar.zst creation: ours / tar|zstd -T0 = $(ratio "${median[vx create tar.zst --level 5]}" "${median[tar -c | zstd -T0 -3]}")   (target <= 1.0)"
echo "tar.zst size: ours / tar|zstd -T0 = $(ratio "$(size ours.tar.zst)" "$(size peer.tar.zst)")   (target <= 1.01)"
echo "tar.xz creation: ours / tar|xz -T0 -6 = $(ratio "${median[vx create tar.xz --level 6]}" "${median[tar -c | xz -T0 -6]}")   (target <= 1.0)"
echo "tar.xz size: ours / tar|xz -T0 -6 = $(ratio "$(size ours.tar.xz)" "$(size peer.tar.xz)")   (target <= 1.01)"
echo "tar.bz2 creation: ours / tar -cj = $(ratio "${median[vx create tar.bz2 --level 9]}" "${median[tar -cjf]}")   (target <= 0.6)"
if [ -n "${median[tar -c | lbzip2 -9]:-}" ]; then
  echo "tar.bz2 creation: ours / lbzip2 = $(ratio "${median[vx create tar.bz2 --level 9]}" "${median[tar -c | lbzip2 -9]}")   (target <= 1.0)"
fi
