#!/usr/bin/env bash
# RAR 5 volume sets: listing and extracting a set of volumes against the same members in one
# archive (ours), with bsdtar on the one archive for scale (it reads a set only through its
# library, not from the command line). Inputs are written by bench/rar5_make (no RAR archiver is
# available here): SIZE_MB of text and programs, as one archive and as volumes of VOLUME_MB.
# Prints the best of RUNS wall times and the ratios set/one and ours/bsdtar.
# Usage: bench/rar_volumes_bench.sh [BUILD_DIR]   (the build must have vellox_core and vx)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
RUNS=${RUNS:-3}
SIZE_MB=${SIZE_MB:-256}
VOLUME_MB=${VOLUME_MB:-16}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vx-rarvol-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

command -v bsdtar >/dev/null || { echo "bsdtar not found" >&2; exit 1; }
ninja -C "$BUILD" vellox_core vx >/dev/null
VX=$BUILD/vellox-cli/vx
LIBS=$(pkg-config --libs libisal zlib libdeflate liblzma libzstd liblz4 libbrotlidec libcrypto libb2 libarchive icu-uc icu-i18n)
g++ -O2 -std=c++20 -I"$ROOT/vellox-core" -o "$WORK/rar_extract" "$ROOT/bench/rar_extract.cpp" \
    "$BUILD/vellox-core/libvellox_core.a" $LIBS -lbz2 -lpthread
g++ -O2 -std=c++20 -o "$WORK/rar5_make" "$ROOT/bench/rar5_make.cpp" -lisal

# Half text, half programs, as a few large members.
mkdir -p "$WORK/src"
half=$((SIZE_MB << 19))
(set +o pipefail; find /usr/include -type f -name '*.h' 2>/dev/null | sort | xargs cat 2>/dev/null | head -c "$half" > "$WORK/src/text.txt")
(set +o pipefail; find /usr/lib /usr/bin -type f -size +100k 2>/dev/null | sort | xargs cat 2>/dev/null | head -c "$half" > "$WORK/src/programs.bin")
split -b $((half / 2)) -d "$WORK/src/programs.bin" "$WORK/src/program." && rm "$WORK/src/programs.bin"
(cd "$WORK/src" && "$WORK/rar5_make" "$WORK/one.rar" * && "$WORK/rar5_make" --volume $((VOLUME_MB << 20)) "$WORK/set.rar" *)
volumes=$(ls "$WORK"/set.part*.rar | wc -l)
middle=$(ls "$WORK"/set.part*.rar | sed -n "$(((volumes + 1) / 2))p")

# Same bytes from the set as from the one archive and from bsdtar, before any time counts.
rm -rf "$WORK/a" "$WORK/b" && mkdir -p "$WORK/a" "$WORK/b"
bsdtar -xf "$WORK/one.rar" -C "$WORK/a"
"$WORK/rar_extract" "$middle" "$WORK/b"
diff -r "$WORK/a" "$WORK/b" >/dev/null || { echo "the set's output differs from bsdtar's" >&2; exit 1; }
rm -rf "$WORK/a" "$WORK/b"

# Best wall time per run over RUNS rounds of LOOP back-to-back runs (listing is shorter than the
# clock's 10 ms resolution, so it is timed in a loop).
best() {
  local wall="" loop=$1
  shift
  for _ in $(seq "$RUNS"); do
    rm -rf "$WORK/out" && mkdir -p "$WORK/out"
    /usr/bin/time -f "%e" -o "$WORK/t" bash -c 'for ((i = 0; i < $0; i++)); do "$@" || exit 1; done' "$loop" "$@" \
      >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    wall=$(awk -v a="$(cat "$WORK/t")" -v n="$loop" -v b="$wall" 'BEGIN{ a = a / n; if (b=="" || a<b) print a; else print b }')
  done
  echo "$wall"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (b>0) printf "%.2f", a/b; else print "-" }'; }

echo "$(du -m "$WORK/one.rar" | cut -f1) MiB packed, $volumes volumes"
list_set=$(best 50 "$VX" list "$middle")
list_one=$(best 50 "$VX" list "$WORK/one.rar")
list_bsd=$(best 50 bsdtar -tf "$WORK/one.rar")
x_set=$(best 1 "$WORK/rar_extract" "$middle" "$WORK/out")
x_one=$(best 1 "$WORK/rar_extract" "$WORK/one.rar" "$WORK/out")
x_bsd=$(best 1 bsdtar -xf "$WORK/one.rar" -C "$WORK/out")
printf '%-8s %9s %9s %9s %9s %11s\n' "" "set s" "one s" "bsdtar s" "set/one" "one/bsdtar"
printf '%-8s %9.4f %9.4f %9.4f %9s %11s\n' list "$list_set" "$list_one" "$list_bsd" "$(ratio "$list_set" "$list_one")" "$(ratio "$list_one" "$list_bsd")"
printf '%-8s %9.4f %9.4f %9.4f %9s %11s\n' extract "$x_set" "$x_one" "$x_bsd" "$(ratio "$x_set" "$x_one")" "$(ratio "$x_one" "$x_bsd")"
