#!/usr/bin/env bash
# Times tar.gz and tar.zst extraction and tar.gz creation through the engine against GNU tar,
# bsdtar and gzip, on the seeded corpus, in one run; prints medians and the ratios the targets
# are stated in (ours / peer: below 1.0 is faster or smaller).
#   bench/tar_bench.sh [runs]        (default 5; VX_BENCH_DIR picks the work folder)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
work=${VX_BENCH_DIR:-/tmp/vellox-bench}
runs=${1:-5}
build=$repo/build-bench
mkdir -p "$work"

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_APP=OFF -DVX_BUILD_TESTS=OFF >/dev/null
ninja -C "$build" -j2 vellox_core >/dev/null
driver=$build/tar_bench_driver
g++ -O2 -std=c++20 -I"$repo/vellox-core" "$repo/bench/tar_bench_driver.cpp" "$build/vellox-core/libvellox_core.a" \
  $(pkg-config --libs libisal zlib libdeflate liblzma libzstd libcrypto libb2 libarchive icu-uc icu-i18n) -lbz2 -lpthread \
  -o "$driver"

[ -d "$work/corpus" ] || "$repo/bench/tar_corpus.sh" "$work/corpus"
[ -f "$work/corpus.tar.gz" ] || tar -C "$work" -cf - corpus | gzip -6 > "$work/corpus.tar.gz"
[ -f "$work/corpus.tar.zst" ] || tar -C "$work" --zstd -cf "$work/corpus.tar.zst" corpus
out=$work/out

before_run() {
  rm -rf "$out" "$work"/made.tar.gz
  mkdir -p "$out"
}
source "$repo/bench/measure.sh"

echo "corpus: $(du -sb "$work/corpus" | cut -f1) bytes; tar.gz $(stat -c %s "$work/corpus.tar.gz"); tar.zst $(stat -c %s "$work/corpus.tar.zst"); $runs runs each"
measure "gnu tar xzf" "tar -C '$out' -xzf '$work/corpus.tar.gz'"
measure "bsdtar xf (tar.gz)" "bsdtar -C '$out' -xf '$work/corpus.tar.gz'"
measure "vellox extract tar.gz" "'$driver' extract '$work/corpus.tar.gz' '$out'"
measure "gnu tar --zstd -xf" "tar -C '$out' --zstd -xf '$work/corpus.tar.zst'"
measure "vellox extract tar.zst" "'$driver' extract '$work/corpus.tar.zst' '$out'"
measure "tar cf - | gzip -5" "tar -C '$work' -cf - corpus | gzip -5 > '$out/peer.tar.gz'; cp '$out/peer.tar.gz' '$work/peer.tar.gz'"
measure "vellox create tar.gz -5" "'$driver' create '$work/made.tar.gz' 5 '$work/corpus'; cp '$work/made.tar.gz' '$work/ours.tar.gz'"
rm -rf "$out" "$work"/made.tar.gz

fastest_gz=$(printf '%s\n%s\n' "${median[gnu tar xzf]}" "${median[bsdtar xf (tar.gz)]}" | sort -n | head -1)
peer_size=$(stat -c %s "$work/peer.tar.gz")
our_size=$(stat -c %s "$work/ours.tar.gz")
echo
echo "tar.gz extraction: ours / faster peer = $(ratio "${median[vellox extract tar.gz]}" "$fastest_gz")   (target <= 0.6)"
echo "tar.zst extraction: ours / tar --zstd = $(ratio "${median[vellox extract tar.zst]}" "${median[gnu tar --zstd -xf]}")   (target <= 1.0)"
echo "tar.gz creation -5: ours / tar|gzip = $(ratio "${median[vellox create tar.gz -5]}" "${median[tar cf - | gzip -5]}")   (target <= 1.0)"
echo "tar.gz size -5: ours / tar|gzip = $(ratio "$our_size" "$peer_size")   ($our_size vs $peer_size bytes; target <= 1.0)"
