#!/usr/bin/env bash
# RAR 4 extraction: our engine against bsdtar (libarchive's RAR 4 decoder), same inputs, same run.
# Inputs: seektest.rar of the corpus (a non-solid, unencrypted RAR 2.9 member beside a stored
# one), and an archive written by bench/rar4_make (no RAR archiver is available here): one
# non-solid member of text compressed with the RAR 2.9 LZ method. Both tools must write the
# same bytes first. Prints the best of RUNS times per tool and the ratio ours/bsdtar.
# Usage: bench/rar4_bench.sh [BUILD_DIR]   (the build must have vellox_core; default ./build)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
CORPUS=${VX_CORPUS:-$ROOT/tests/corpus/rar}
RUNS=${RUNS:-5}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vx-rar4-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

command -v bsdtar >/dev/null || { echo "bsdtar not found" >&2; exit 1; }
ninja -C "$BUILD" vellox_core >/dev/null
LIBS=$(pkg-config --libs libisal zlib libdeflate liblzma libzstd libcrypto libb2 libarchive icu-uc icu-i18n)
g++ -O2 -std=c++20 -I"$ROOT/vellox-core" -o "$WORK/rar_extract" "$ROOT/bench/rar_extract.cpp" \
    "$BUILD/vellox-core/libvellox_core.a" $LIBS -lbz2 -lpthread
g++ -O2 -std=c++20 -o "$WORK/rar4_make" "$ROOT/bench/rar4_make.cpp" -lisal

# 4 MB of text (bsdtar 3.6 fails its CRC check on this writer's members above ~4 MB; ours
# does not, but the oracle has to agree first).
find /usr/include -type f -name '*.h' -size -200k 2>/dev/null | sort | sed -n '1,4000p' > "$WORK/files"
(set +o pipefail; xargs cat < "$WORK/files" | head -c $((4000 * 1000)) > "$WORK/large.txt")
"$WORK/rar4_make" "$WORK/large.rar" "$WORK/large.txt"

inputs=("$WORK/large.rar")
[ -f "$CORPUS/seektest.rar" ] && inputs=("$CORPUS/seektest.rar" "${inputs[@]}")

for a in "${inputs[@]}"; do
  rm -rf "$WORK/a" "$WORK/b" && mkdir -p "$WORK/a" "$WORK/b"
  bsdtar -xf "$a" -C "$WORK/a"
  "$WORK/rar_extract" "$a" "$WORK/b"
  diff -r "$WORK/a" "$WORK/b" >/dev/null || { echo "$a: our output differs from bsdtar's" >&2; exit 1; }
done
rm -rf "$WORK/a" "$WORK/b"

# Best wall time and best CPU time (user + system) over RUNS runs; a small archive is timed as
# LOOP back-to-back runs and the figures are per run.
best_times() {
  local wall="" cpu="" loop=$1
  shift
  for _ in $(seq "$RUNS"); do
    rm -rf "$WORK/out" && mkdir -p "$WORK/out"
    /usr/bin/time -f "%e %U %S" -o "$WORK/t" bash -c 'for ((i = 0; i < $0; i++)); do "$@" || exit 1; done' "$loop" "$@" \
      >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    read -r w u s < "$WORK/t"
    w=$(awk -v a="$w" -v n="$loop" 'BEGIN{print a/n}')
    c=$(awk -v u="$u" -v s="$s" -v n="$loop" 'BEGIN{print (u+s)/n}')
    wall=$(awk -v a="$w" -v b="$wall" 'BEGIN{ if (b=="" || a<b) print a; else print b }')
    cpu=$(awk -v a="$c" -v b="$cpu" 'BEGIN{ if (b=="" || a<b) print a; else print b }')
  done
  echo "$wall $cpu"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (b>0) printf "%.2f", a/b; else print "-" }'; }

printf '%-16s %10s %10s %6s   %10s %10s %6s\n' archive "bsdtar s" "ours s" ratio "bsdtar cpu" "ours cpu" ratio
for a in "${inputs[@]}"; do
  loop=10  # the clock counts in 10 ms steps: repeat even the larger member
  [ "$(stat -c %s "$a")" -lt 1000000 ] && loop=100
  read -r bw bc < <(best_times "$loop" bsdtar -xf "$a" -C "$WORK/out")
  read -r ow oc < <(best_times "$loop" "$WORK/rar_extract" "$a" "$WORK/out")
  printf '%-16s %10.4f %10.4f %6s   %10.4f %10.4f %6s\n' "$(basename "$a")" "$bw" "$ow" "$(ratio "$ow" "$bw")" \
    "$bc" "$oc" "$(ratio "$oc" "$bc")"
done
