#!/usr/bin/env bash
# 7z speed against 7-Zip on one seeded ~50 MB corpus (text and incompressible data), both tools
# in the same run: extraction of a `7zz a -mx5` archive (ours vs `7zz x`) and creation at level 5
# (ours vs `7zz a -mx5`), with the size ratio. Prints medians of RUNS runs and the ratios.
#   bench/sevenz_bench.sh [RUNS]   (WORK=/some/dir to keep the corpus between runs)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
runs="${1:-3}"
work="${WORK:-$(mktemp -d /tmp/vx-sevenz-bench-XXXXXX)}"
build="$work/build"
command -v 7zz >/dev/null || { echo "7zz missing" >&2; exit 1; }

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BUILD_APP=OFF -DVX_BUILD_TESTS=OFF >/dev/null
ninja -C "$build" -j2 vellox_core >/dev/null
libs="$(pkg-config --libs libisal zlib libdeflate liblzma libzstd libcrypto libb2 libarchive icu-uc icu-i18n) -lbz2 -lpthread"
driver="$build/sevenz_bench_driver"
g++ -std=c++20 -O2 -I "$repo/vellox-core" "$here/sevenz_bench_driver.cpp" "$build/vellox-core/libvellox_core.a" $libs -o "$driver"

corpus="$work/corpus"
[ -d "$corpus" ] || python3 "$here/sevenz_bench_corpus.py" "$corpus"

seconds() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null 2>&1; t1=$(date +%s.%N); echo "$t1 - $t0" | bc; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

ref="$work/ref.7z"; ours="$work/ours.7z"
rm -f "$ref"; (cd "$corpus" && 7zz a -bd -mx5 "$ref" -- * >/dev/null)

x_7zz=(); x_ours=(); c_7zz=(); c_ours=()
for i in $(seq "$runs"); do
  rm -rf "$work/x1" "$work/x2"
  x_7zz+=("$(seconds 7zz x -y -bd -o"$work/x1" "$ref")")
  x_ours+=("$(seconds "$driver" x "$ref" "$work/x2")")
  rm -f "$work/c1.7z" "$ours"
  c_7zz+=("$(cd "$corpus" && seconds 7zz a -bd -mx5 "$work/c1.7z" -- *)")
  c_ours+=("$(seconds "$driver" c "$ours" 5 "$corpus"/*)")
done
diff -r "$corpus" "$work/x2" >/dev/null && echo "extraction: identical to the corpus"
7zz t "$ours" >/dev/null && echo "creation: 7zz t passes"

mx=$(printf '%s\n' "${x_7zz[@]}" | median); mo=$(printf '%s\n' "${x_ours[@]}" | median)
cx=$(printf '%s\n' "${c_7zz[@]}" | median); co=$(printf '%s\n' "${c_ours[@]}" | median)
s7=$(stat -c %s "$work/c1.7z"); so=$(stat -c %s "$ours")
printf 'corpus: %s bytes in %s files\n' "$(du -sb "$corpus" | cut -f1)" "$(find "$corpus" -type f | wc -l)"
printf 'extract  7zz x %.3fs  ours %.3fs  ratio %.2f (target <= 1.10)\n' "$mx" "$mo" "$(echo "$mo / $mx" | bc -l)"
printf 'create   7zz a -mx5 %.3fs  ours %.3fs  ratio %.2f (target <= 1.30)\n' "$cx" "$co" "$(echo "$co / $cx" | bc -l)"
printf 'size     7zz %s  ours %s  ratio %.3f (target <= 1.05)\n' "$s7" "$so" "$(echo "$so / $s7" | bc -l)"
[ -n "${WORK:-}" ] || rm -rf "$work"
