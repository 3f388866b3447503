#!/usr/bin/env bash
# RAR 5 extraction: our engine against bsdtar (libarchive's RAR 5 decoder), same inputs, same run.
# Inputs: the unencrypted solid RAR 5 archives of the corpus, and archives written by
# bench/rar5_make (no RAR archiver is available here): one large member, and a solid run of
# many files. Prints the best of RUNS wall times per tool and the ratio ours/bsdtar.
# Usage: bench/rar_bench.sh [BUILD_DIR]   (the build must have vellox_core; default ./build)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
CORPUS=${VX_CORPUS:-$ROOT/tests/corpus/rar}
RUNS=${RUNS:-5}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vx-rar-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

command -v bsdtar >/dev/null || { echo "bsdtar not found" >&2; exit 1; }
ninja -C "$BUILD" vellox_core >/dev/null
LIBS=$(pkg-config --libs libisal zlib libdeflate liblzma libzstd libcrypto libb2 libarchive icu-uc icu-i18n)
g++ -O2 -std=c++20 -I"$ROOT/vellox-core" -o "$WORK/rar_extract" "$ROOT/bench/rar_extract.cpp" \
    "$BUILD/vellox-core/libvellox_core.a" $LIBS -lbz2 -lpthread
g++ -O2 -std=c++20 -o "$WORK/rar5_make" "$ROOT/bench/rar5_make.cpp" -lisal

# Inputs written here: ~64 MiB of text in one member; the same files as a solid run.
mkdir -p "$WORK/src"
find /usr/include -type f -name '*.h' -size -200k 2>/dev/null | sort | sed -n '1,4000p' > "$WORK/files"
(set +o pipefail; xargs cat < "$WORK/files" | head -c $((64 << 20)) > "$WORK/src/large.txt")
"$WORK/rar5_make" "$WORK/large.rar" "$WORK/src/large.txt"
(cd / && xargs "$WORK/rar5_make" --solid "$WORK/solid-many.rar" < "$WORK/files")
# Filter records (DELTA, E8, E8E9, ARM) over text and a program, as one solid run.
head -c $((8 << 20)) "$(command -v bash)" > "$WORK/src/program.bin"
(cd "$WORK/src" && "$WORK/rar5_make" --solid --filters "$WORK/filters.rar" program.bin large.txt)

# Both tools must write the same bytes before their times mean anything.
for a in large.rar solid-many.rar filters.rar; do
  rm -rf "$WORK/a" "$WORK/b" && mkdir -p "$WORK/a" "$WORK/b"
  bsdtar -xf "$WORK/$a" -C "$WORK/a"
  "$WORK/rar_extract" "$WORK/$a" "$WORK/b"
  diff -r "$WORK/a" "$WORK/b" >/dev/null || { echo "$a: our output differs from bsdtar's" >&2; exit 1; }
done
rm -rf "$WORK/a" "$WORK/b"

# Best wall time and best CPU time (user + system) over RUNS runs; CPU time is the steadier
# figure on a loaded machine, where wall time of a short run is mostly waiting.
# A small archive is timed as LOOP back-to-back runs (the clock's resolution is 10 ms) and the
# figures are per run.
best_times() {
  local wall="" cpu="" loop=$1
  shift
  for _ in $(seq "$RUNS"); do
    rm -rf "$WORK/out" && mkdir -p "$WORK/out"
    /usr/bin/time -f "%e %U %S" -o "$WORK/t" bash -c 'for ((i = 0; i < $0; i++)); do "$@" || exit 1; done' "$loop" "$@" \
      >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    read -r w u s < "$WORK/t"
    w=$(awk -v a="$w" -v n="$loop" 'BEGIN{print a/n}')
    u=$(awk -v a="$u" -v n="$loop" 'BEGIN{print a/n}')
    s=$(awk -v a="$s" -v n="$loop" 'BEGIN{print a/n}')
    wall=$(awk -v a="$w" -v b="$wall" 'BEGIN{ if (b=="" || a<b) print a; else print b }')
    cpu=$(awk -v a="$(awk -v u="$u" -v s="$s" 'BEGIN{print u+s}')" -v b="$cpu" 'BEGIN{ if (b=="" || a<b) print a; else print b }')
  done
  echo "$wall $cpu"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (b>0) printf "%.2f", a/b; else print "-" }'; }

printf '%-22s %9s %9s %6s   %9s %9s %6s\n' archive "bsdtar s" "ours s" ratio "bsdtar cpu" "ours cpu" ratio
run() {
  local archive=$1 name bw bc ow oc
  name=$(basename "$archive")
  local loop=1
  [ "$(stat -c %s "$archive")" -lt 1000000 ] && loop=50
  read -r bw bc < <(best_times "$loop" bsdtar -xf "$archive" -C "$WORK/out")
  read -r ow oc < <(best_times "$loop" "$WORK/rar_extract" "$archive" "$WORK/out")
  printf '%-22s %9.4f %9.4f %6s   %9.4f %9.4f %6s\n' "$name" "$bw" "$ow" "$(ratio "$ow" "$bw")" "$bc" "$oc" "$(ratio "$oc" "$bc")"
}
for a in "$CORPUS"/rar5-solid.rar "$CORPUS"/rar5-solid-qo.rar; do
  [ -f "$a" ] && run "$a"
done
run "$WORK/large.rar"
run "$WORK/solid-many.rar"
run "$WORK/filters.rar"
