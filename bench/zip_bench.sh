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

now() { date +%s%N; }
# median_of "cmd" [setup]: runs setup (untimed) then cmd, $runs times; prints the median seconds.
median_of() {
  local cmd="$1" setup="${2:-true}" t=() start end
  for _ in $(seq "$runs"); do
    eval "$setup"
    sync
    start=$(now)
    eval "$cmd" >/dev/null 2>&1 || { echo "FAILED: $cmd" >&2; exit 1; }
    end=$(now)
    t+=("$(( (end - start) / 1000 ))")
  done
  printf '%s\n' "${t[@]}" | sort -n | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.3f\n", m/1e6}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a/b}'; }
row() { printf '  %-28s %8ss   ours/peer %s\n' "$1" "$2" "$3"; }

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
best=$(printf '%s\n' "$t_unzip" "$t_7zz" "$t_bsdtar" | sort -g | head -1)
echo
echo "extraction of a level-5 ZIP ($(du -m "$work/l5.zip" | cut -f1) MB), median of $runs:"
row "vellox (vx_extract)" "$ours" ""
row "unzip" "$t_unzip" "$(ratio "$ours" "$t_unzip")"
row "7zz x" "$t_7zz" "$(ratio "$ours" "$t_7zz")"
row "bsdtar -x" "$t_bsdtar" "$(ratio "$ours" "$t_bsdtar")"
echo "  => ours / fastest peer: $(ratio "$ours" "$best")   (target <= 0.60)"

# ---- creation at level 5 ----
ours_zip="$work/ours.zip"
req="{\"dest\":$(json_str "$ours_zip"),\"sources\":[$(json_str "$work/corpus")],\"format\":\"zip\",\"level\":5}"
ours=$(median_of "$driver create '$req'" "rm -f $ours_zip")
t_zip=$(median_of "cd $work && zip -q -5 -r $work/peer.zip corpus" "rm -f $work/peer.zip")
s_ours=$(stat -c %s "$ours_zip")
s_zip=$(stat -c %s "$work/peer.zip")
echo
echo "creation at level 5, median of $runs:"
row "vellox (vx_create)" "$ours" ""
row "zip -5 -r" "$t_zip" "$(ratio "$ours" "$t_zip")"
echo "  => time ours / zip: $(ratio "$ours" "$t_zip")   (target <= 0.80)"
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
row "vellox (vx_list)" "$ours" ""
row "unzip -l" "$t_unzip" "$(ratio "$ours" "$t_unzip")"
echo "  => ours / unzip -l: $(ratio "$ours" "$t_unzip")   (target <= 1.00)"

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
