#!/usr/bin/env bash
# The benchmark suite: vx against 7-Zip (7zz), Info-ZIP (zip/unzip), GNU tar (gzip, zstd, xz),
# bsdtar and the multi-threaded compressors (bench/tar_create_bench.sh) on the same seeded corpus in
# the same run. Prints one line per scenario: the median wall
# time and peak memory of each tool and the ratio vx ÷ best peer. See README.md, "Benchmarks".
#
#   bench/run.sh [--runs N] [--only TEXT] [--huge] [--work DIR] [--verbose]
#
#   --runs N     timed runs per tool and scenario (default 3), after one untimed warm-up run of vx
#   --only TEXT  only the scenarios whose name contains TEXT ("zip", "7z", "tar.gz create", …)
#   --huge       also extract one entry larger than 4 GiB (slow; writes 4.5 GiB per tool)
#   --work DIR   corpus and scratch folder (default /tmp/vellox-bench; the corpus is kept and reused)
#   VX=path      the vx binary to measure (default build/vellox-cli/vx, built when missing)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=/tmp/vellox-bench
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --work) work=$2; shift 2 ;;
    --work=*) work=${1#--work=}; shift ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) args+=("$1"); shift ;;
  esac
done

# /usr/bin/time -v gives the peak resident memory; the peers are test oracles the project installs.
if [ ! -x /usr/bin/time ] || ! command -v 7zz >/dev/null || ! command -v bsdtar >/dev/null; then
  "$root/scripts/install-deps.sh"
fi

vx=${VX:-$root/build/vellox-cli/vx}
if [ ! -x "$vx" ]; then
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$root/build" -j2 --target vx
fi

python3 "$root/bench/lib_suite.py" --vx "$vx" --work "$work" "${args[@]}"

# Creation of the tar compressions on every core, against tar piped into the multi-threaded tools.
only= runs=3
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[i]}" in
    --only) only=${args[i + 1]} ;;
    --only=*) only=${args[i]#--only=} ;;
    --runs) runs=${args[i + 1]} ;;
    --runs=*) runs=${args[i]#--runs=} ;;
  esac
done
if [ -z "$only" ] || [[ "tar.zst tar.xz tar.bz2 create" == *"$only"* ]]; then
  VX=$vx VX_BENCH_DIR=$work "$root/bench/tar_create_bench.sh" "$runs"
fi
