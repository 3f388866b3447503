#!/usr/bin/env bash
# ZIP benchmark: our engine (through libvellox's C functions) against unzip, 7zz, bsdtar and zip,
# on the same seeded corpus in the same run. Prints medians and our time over each peer's.
#
#   bench/zip_bench.sh [build-dir] [--runs N] [--no-large]
#
# Targets: extraction <= 0.6x the fastest peer; creation <= 0.8x `zip -5 -r` and no larger;
# listing 200,000 entries <= 1.0x `unzip -l`; peak memory extracting a >4 GiB entry < 64 MiB.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="$root/build"
runs=5
large=1
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --no-large) large=0; shift ;;
    *) build="$(cd "$1" && pwd)"; shift ;;
  esac
done

ninja -C "$build" -j2 vellox >/dev/null
lib="$(dirname "$(find "$build" -name 'libvellox.so' | head -1)")"
work="${VX_BENCH_DIR:-$(mktemp -d /tmp/vx-zip-bench-XXXXXX)}"
trap 'rm -rf "$work"' EXIT
driver="$work/zip_driver"
cc -O2 -I"$root/vellox-ffi/include" "$here/zip_driver.c" -L"$lib" -Wl,-rpath,"$lib" -lvellox -o "$driver"

echo "corpus: generating in $work/corpus"
python3 "$here/zip_corpus.py" "$work/corpus"
echo "corpus: $(du -sm "$work/corpus" | cut -f1) MB, $(find "$work/corpus" -type f | wc -l) files"

# median_of "cmd" [setup]: runs setup (untimed) then cmd, $runs times. Prints the median wall
# seconds and the median CPU seconds (user + system): on a shared machine the CPU figure is the
# steadier of the two, so both are shown.
median_of() {
  local cmd="$1" setup="${2:-true}" walls=() cpus=() e u s
  for _ in $(seq "$runs"); do
    eval "$setup"
    sync
    /usr/bin/time -f "%e %U %S" -o "$work/timing" sh -c "$cmd" >/dev/null 2>&1 || { echo "FAILED: $cmd" >&2; exit 1; }
    read -r e u s <"$work/timing"
    walls+=("$e")
    cpus+=("$(awk -v u="$u" -v s="$s" 'BEGIN {printf "%.2f", u + s}')")
  done
  echo "$(median "${walls[@]}") $(median "${cpus[@]}")"
}
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.2f", m}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b == 0) print "n/a"; else printf "%.2f", a/b}'; }
# row label "wall cpu" ["peer wall cpu"]
row() {
  local w c pw pc
  read -r w c <<<"$2"
  if [ -n "${3:-}" ]; then
    read -r pw pc <<<"$3"
    printf '  %-24s wall %7ss  cpu %7ss   ours/peer: wall %s  cpu %s\n' "$1" "$pw" "$pc" "$(ratio "${ours% *}" "$pw")" "$(ratio "${ours#* }" "$pc")"
  else
    printf '  %-24s wall %7ss  cpu %7ss\n' "$1" "$w" "$c"
  fi
}
wall() { echo "${1% *}"; }
cpu() { echo "${1#* }"; }

json_str() { python3 -c 'import json,sys; print(json.dumps(sys.argv[1]))' "$1"; }

# ---- extraction of a level-5 ZIP ----
(cd "$work/corpus" && zip -q -5 -r "$work/l5.zip" .)
out="$work/out"
fresh="rm -rf $out && mkdir -p $out"
req="{\"path\":$(json_str "$work/l5.zip"),\"dest\":$(json_str "$out"),\"overwrite\":\"overwrite\"}"
ours=$(median_of "$driver extract '$req'" "$fresh")
t_unzip=$(median_of "unzip -q -o $work/l5.zip -d $out" "$fresh")
t_7zz=$(median_of "7zz x -y -o$out $work/l5.zip" "$fresh")
t_bsdtar=$(median_of "bsdtar -xf $work/l5.zip -C $out" "$fresh")
best_wall=$(printf '%s\n' "$(wall "$t_unzip")" "$(wall "$t_7zz")" "$(wall "$t_bsdtar")" | sort -g | head -1)
best_cpu=$(printf '%s\n' "$(cpu "$t_unzip")" "$(cpu "$t_7zz")" "$(cpu "$t_bsdtar")" | sort -g | head -1)
echo
echo "extraction of a level-5 ZIP ($(du -m "$work/l5.zip" | cut -f1) MB, made by zip -5), median of $runs:"
row "vellox (vx_extract)" "$ours"
row "unzip" "$ours" "$t_unzip"
row "7zz x" "$ours" "$t_7zz"
row "bsdtar -x" "$ours" "$t_bsdtar"
echo "  => ours / fastest peer: wall $(ratio "$(wall "$ours")" "$best_wall")  cpu $(ratio "$(cpu "$ours")" "$best_cpu")   (target <= 0.60)"

# ---- extraction of a PPMd ZIP (method 98, made by 7zz) ----
(cd "$work/corpus" && 7zz a -bd -tzip -mm=PPMd -mo=8 -mmem=16m "$work/ppmd.zip" . >/dev/null)
req="{\"path\":$(json_str "$work/ppmd.zip"),\"dest\":$(json_str "$out"),\"overwrite\":\"overwrite\"}"
ours=$(median_of "$driver extract '$req'" "$fresh")
t_7zz=$(median_of "7zz x -y -o$out $work/ppmd.zip" "$fresh")
echo
echo "extraction of a PPMd ZIP ($(du -m "$work/ppmd.zip" | cut -f1) MB, order 8, 16 MiB model), median of $runs:"
row "vellox (vx_extract)" "$ours"
row "7zz x" "$ours" "$t_7zz"

# ---- creation at level 5 ----
ours_zip="$work/ours.zip"
req="{\"dest\":$(json_str "$ours_zip"),\"sources\":[$(json_str "$work/corpus")],\"format\":\"zip\",\"level\":5}"
ours=$(median_of "$driver create '$req'" "rm -f $ours_zip")
t_zip=$(median_of "cd $work && zip -q -5 -r $work/peer.zip corpus" "rm -f $work/peer.zip")
s_ours=$(stat -c %s "$ours_zip")
s_zip=$(stat -c %s "$work/peer.zip")
echo
echo "creation at level 5, median of $runs:"
row "vellox (vx_create)" "$ours"
row "zip -5 -r" "$ours" "$t_zip"
echo "  => ours / zip: wall $(ratio "$(wall "$ours")" "$(wall "$t_zip")")  cpu $(ratio "$(cpu "$ours")" "$(cpu "$t_zip")")   (target <= 0.80)"
echo "  => size ours / zip: $(ratio "$s_ours" "$s_zip")   ($s_ours vs $s_zip bytes; target <= 1.00)"

# ---- listing 200,000 entries ----
python3 - "$work/many.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for i in range(200000):
        z.writestr("dir%03d/sub%02d/file%06d.txt" % (i % 500, i % 37, i), b"x" * (i % 50))
PY
req="{\"path\":$(json_str "$work/many.zip")}"
ours=$(median_of "$driver list '$req'")
t_unzip=$(median_of "unzip -l $work/many.zip")
echo
echo "listing 200,000 entries (JSON answer included), median of $runs:"
row "vellox (vx_list)" "$ours"
row "unzip -l" "$ours" "$t_unzip"
echo "  => ours / unzip -l: wall $(ratio "$(wall "$ours")" "$(wall "$t_unzip")")  cpu $(ratio "$(cpu "$ours")" "$(cpu "$t_unzip")")   (target <= 1.00)"

# ---- peak memory extracting an entry over 4 GiB ----
if [ "$large" = 1 ]; then
  rm -rf "$work/corpus" "$out" "$work"/*.zip
  mkdir -p "$work/large"
  truncate -s 4700000000 "$work/large/zeros.bin"
  req="{\"dest\":$(json_str "$work/large.zip"),\"sources\":[$(json_str "$work/large/zeros.bin")],\"format\":\"zip\",\"level\":1}"
  "$driver" create "$req" >/dev/null
  rm -rf "$work/large"
  req="{\"path\":$(json_str "$work/large.zip"),\"dest\":$(json_str "$out")}"
  /usr/bin/time -f "%M %e" -o "$work/mem" "$driver" extract "$req" >/dev/null
  read -r kb secs <"$work/mem"
  echo
  echo "extracting a 4.7 GB entry: peak RSS $((kb / 1024)) MiB in ${secs}s   (target < 64 MiB)"
fi
