#!/usr/bin/env bash
# Start-up cost: `vx list` of a one-file tar.gz against `bsdtar -tvf` of the same file, and `vx probe`
# against `bsdtar -tf`, each run N times (default 50) in one loop. Prints the CPU time (user + system)
# and the wall time of each loop, rounds alternating, and the ratio vx ÷ bsdtar.
# Usage: bench/startup_bench.sh [runs] [rounds]     VX=path selects the vx binary (default build/vellox-cli/vx)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-50}
rounds=${2:-3}
vx=${VX:-build/vellox-cli/vx}
work=$(mktemp -d /tmp/vx-startup-XXXXXX)
trap 'rm -rf "$work"' EXIT
printf 'hello\n' >"$work/tiny.txt"
tar -czf "$work/tiny.tar.gz" -C "$work" tiny.txt

# Prints "cpu_ms wall_ms" of running the command `runs` times.
loop() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f '%U %S' -o "$work/time" bash -c 'for ((i = 0; i < $0; i++)); do "$@" >/dev/null; done' "$runs" "$@"
  end=$(date +%s%N)
  awk -v w=$(( (end - start) / 1000000 )) '{ printf "%d %d\n", ($1 + $2) * 1000, w }' "$work/time"
}

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

compare() {
  local label=$1; shift
  local ours=() peer=() i
  local split
  for ((split = 1; split <= $#; split++)); do [ "${!split}" = "--" ] && break; done
  ours=("${@:1:split-1}")
  peer=("${@:split+1}")
  : >"$work/o"; : >"$work/p"
  for ((i = 0; i < rounds; i++)); do
    if ((i % 2)); then loop "${peer[@]}" >>"$work/p"; loop "${ours[@]}" >>"$work/o"
    else loop "${ours[@]}" >>"$work/o"; loop "${peer[@]}" >>"$work/p"; fi
  done
  local oc ow pc pw
  oc=$(cut -d' ' -f1 "$work/o" | median); ow=$(cut -d' ' -f2 "$work/o" | median)
  pc=$(cut -d' ' -f1 "$work/p" | median); pw=$(cut -d' ' -f2 "$work/p" | median)
  awk -v l="$label" -v n="$runs" -v oc="$oc" -v ow="$ow" -v pc="$pc" -v pw="$pw" 'BEGIN {
    printf "%-28s %d runs: vx cpu %d ms wall %d ms | bsdtar cpu %d ms wall %d ms | ratio cpu %.2f wall %.2f\n",
      l, n, oc, ow, pc, pw, oc / (pc ? pc : 1), ow / (pw ? pw : 1) }'
}

compare "list tiny tar.gz" "$vx" list "$work/tiny.tar.gz" -- bsdtar -tvf "$work/tiny.tar.gz"
compare "probe tiny tar.gz" "$vx" probe "$work/tiny.tar.gz" -- bsdtar -tf "$work/tiny.tar.gz"
