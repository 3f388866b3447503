#!/usr/bin/env bash
# Split archives (name.001, name.002, …) of a 7z, a ZIP and a tar.gz listed and extracted through
# their first part, vx against 7-Zip (and GNU tar for the tar.gz) and against vx on the whole
# archive, in the same run. Prints the median wall time and peak memory of each and the ratios.
#
#   bench/split_bench.sh [--mb N] [--part-mb N] [--runs N] [--only TEXT] [--work DIR] [--verbose]
#
#   --mb N       size of the seeded corpus the archives hold (default 300)
#   --part-mb N  size of one part (default 50)
#   --work DIR   corpus and scratch folder (default /tmp/vellox-bench, shared with bench/run.sh)
#   VX=path      the vx binary to measure (default build/vellox-cli/vx, built when missing)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=/tmp/vellox-bench
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --work) work=$2; shift 2 ;;
    --work=*) work=${1#--work=}; shift ;;
    -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) args+=("$1"); shift ;;
  esac
done

if [ ! -x /usr/bin/time ] || ! command -v 7zz >/dev/null; then
  "$root/scripts/install-deps.sh"
fi

vx=${VX:-$root/build/vellox-cli/vx}
if [ ! -x "$vx" ]; then
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$root/build" -j2 --target vx
fi

exec python3 "$root/bench/split_bench.py" --vx "$vx" --work "$work" "${args[@]}"
