# Sourced by the shell benchmarks: timing by median and the ratios the targets are stated in.
# The caller sets $runs and defines before_run, which empties the output before every run.

# measure <name> <command>: runs the command $runs times, prints and stores the median wall time.
declare -A median
measure() {
  local name=$1 cmd=$2 times=()
  for ((i = 0; i < runs; i++)); do
    before_run
    sync
    local t0 t1
    t0=$(date +%s.%N)
    bash -c "$cmd"
    t1=$(date +%s.%N)
    times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')")
  done
  median[$name]=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')
  printf '%-34s %8.3f s   (runs: %s)\n' "$name" "${median[$name]}" "${times[*]}"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
