#!/usr/bin/env bash
# Editing benchmark: vx add / vx delete against Info-ZIP's update (`zip ARCHIVE FILE`), `zip -d`
# and `7zz u`, on the same archives in the same run, each on a fresh copy of the archive.
# Prints median wall and CPU seconds and our time over the peer's.
#
#   bench/update_bench.sh [build-dir] [--runs N] [--mb SIZE]
#   VX=path picks the vx binary to measure (default: build-dir/vellox-cli/vx, built first)
#
# Targets: adding one 1 MB file to a 200 MB ZIP <= 1.0x zip (and far below re-creating it);
# deleting one entry from it <= 1.0x zip -d; adding one file to a 200 MB non-solid 7z <= 1.0x 7zz u.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="$root/build"
runs=3
mb=200
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --mb) mb="$2"; shift 2 ;;
    *) build="$(cd "$1" && pwd)"; shift ;;
  esac
done
if [ -z "${VX:-}" ]; then ninja -C "$build" -j2 vx >/dev/null; fi
vx="${VX:-$build/vellox-cli/vx}"
work="${VX_BENCH_DIR:-$(mktemp -d /tmp/vx-update-bench-XXXXXX)}"
trap 'rm -rf "$work"' EXIT

# A corpus of 1 MB files, half random (stored as is by every tool), half text-like.
mkdir -p "$work/corpus/data"
python3 - "$work/corpus/data" "$mb" <<'PY'
import os, random, sys
folder, mb = sys.argv[1], int(sys.argv[2])
rng = random.Random(17)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(3000)]
for i in range(mb):
    with open(os.path.join(folder, "f%03d.bin" % i), "wb") as f:
        if i % 2:
            f.write(rng.randbytes(1 << 20))
        else:
            out = bytearray()
            while len(out) < (1 << 20):
                out += rng.choice(words) + b" "
            f.write(bytes(out[: 1 << 20]))
PY
head -c 1048576 /dev/urandom > "$work/new1m.bin"
(cd "$work/corpus" && zip -q -r -1 "$work/base.zip" data && 7zz a -bd -mx=1 -ms=off "$work/base.7z" data >/dev/null)
echo "archives: zip $(du -m "$work/base.zip" | cut -f1) MB, 7z $(du -m "$work/base.7z" | cut -f1) MB (non-solid)"

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.3f", m}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b == 0) print "n/a"; else printf "%.2f", a/b}'; }
# timed SETUP CMD: median "wall cpu" of CMD over $runs runs, SETUP run untimed before each.
timed() {
  local setup="$1" cmd="$2" walls=() cpus=() e u s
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
compare() {
  local label="$1" ours="$2" peer="$3" peer_name="$4" w c pw pc
  read -r w c <<<"$ours"
  read -r pw pc <<<"$peer"
  printf '%-34s vx %6ss (cpu %5ss)  %-14s %6ss (cpu %5ss)  vx/peer: wall %s cpu %s\n' \
    "$label" "$w" "$c" "$peer_name" "$pw" "$pc" "$(ratio "$w" "$pw")" "$(ratio "$c" "$pc")"
}

z="$work/t.zip"; s="$work/t.7z"
fresh_zip="cp '$work/base.zip' '$z'"
fresh_7z="cp '$work/base.7z' '$s'"
add_vx=$(timed "$fresh_zip" "'$vx' add -q '$z' '$work/new1m.bin'")
add_zip=$(timed "$fresh_zip" "cd '$work' && zip -q '$z' new1m.bin")
recreate=$(timed "rm -f '$work/re.zip'" "cd '$work/corpus' && zip -q -r -1 '$work/re.zip' data")
del_vx=$(timed "$fresh_zip" "'$vx' delete -q '$z' data/f100.bin")
del_zip=$(timed "$fresh_zip" "zip -q -d '$z' data/f100.bin")
add7_vx=$(timed "$fresh_7z" "'$vx' add -q '$s' '$work/new1m.bin'")
add7_peer=$(timed "$fresh_7z" "cd '$work' && 7zz u -bd -mx=1 '$s' new1m.bin")

echo "median of $runs runs, ${mb} MB archives"
compare "zip: add one 1 MB file" "$add_vx" "$add_zip" "zip (update)"
compare "zip: add vs re-creating" "$add_vx" "$recreate" "zip -r -1"
compare "zip: delete one entry" "$del_vx" "$del_zip" "zip -d"
compare "7z: add one 1 MB file (non-solid)" "$add7_vx" "$add7_peer" "7zz u"
