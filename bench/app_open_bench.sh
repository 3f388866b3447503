#!/usr/bin/env bash
# Opening a large archive in the window, against bsdtar's plain listing of the same archive, for a
# tar.gz and a ZIP of the same entries. Prints the window's own figures (main-thread stall, scrolling,
# peak memory per entry) and the ratio of our open to the peers' listings, median of the runs.
#
#   bench/app_open_bench.sh [--entries N] [--runs N] [--only tar.gz|zip] [build folder]
#
#   --entries N  entries in each archive (default 200000; 1000000 for the memory figure at 1M)
#   --runs N     runs of each tool per archive, median taken (default 3)
#   --only KIND  only the tar.gz or only the ZIP
#   VX_BENCH_DIR folder for the archives, kept and reused (default /tmp/vellox-app-bench)
#   APP_OPEN_BENCH another app_open_bench binary to measure (a copy from an earlier build, say)
# Needs app_open_bench, which it builds: ninja -C build app_open_bench.
set -euo pipefail
cd "$(dirname "$0")/.."
entries=200000
runs=3
only=
build=build
while [ $# -gt 0 ]; do
  case "$1" in
    --entries) entries=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) build=$1; shift ;;
  esac
done
work=${VX_BENCH_DIR:-/tmp/vellox-app-bench}
mkdir -p "$work"

# Folders of 1,000 small files each (a folder record and 999 files in ten subfolders), the same
# entries in both archives.
make_archive() {  # kind path entries
  python3 - "$@" <<'PY'
import io, sys, tarfile, time, zipfile
kind, path, total = sys.argv[1], sys.argv[2], int(sys.argv[3])
now = time.time()
def items():
    for d in range((total + 999) // 1000):
        yield f"目录_{d:03d}/", None
        for f in range(999):
            yield f"目录_{d:03d}/sub_{f % 10}/file_{f:04d}.txt", b"x" * (f % 7)
if kind == "tar.gz":
    with tarfile.open(path, "w:gz", compresslevel=1) as t:
        for name, data in items():
            info = tarfile.TarInfo(name.rstrip("/")); info.mtime = now
            if data is None:
                info.type = tarfile.DIRTYPE; info.mode = 0o755; t.addfile(info)
            else:
                info.size = len(data); t.addfile(info, io.BytesIO(data))
else:
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for name, data in items():
            z.writestr(name, data or b"")
PY
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

peer_ms() {  # prints milliseconds of one listing by a peer tool
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}

bench_bin=${APP_OPEN_BENCH:-}
if [ -z "$bench_bin" ]; then
  ninja -C "$build" -j2 app_open_bench >/dev/null || { echo "building app_open_bench failed"; exit 1; }
  bench_bin=$build/tests/app/app_open_bench
fi

for kind in tar.gz zip; do
  [ -n "$only" ] && [ "$only" != "$kind" ] && continue
  archive="$work/$entries.$kind"
  [ -s "$archive" ] || make_archive "$kind" "$archive" "$entries"
  echo "== $kind, $entries entries ($(du -h "$archive" | cut -f1))"
  bsdtar_ms=$(for _ in $(seq "$runs"); do peer_ms bsdtar -tvf "$archive"; done | median)
  opens=()
  launches=()
  for i in $(seq "$runs"); do
    out=$(QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$bench_bin" "$archive" 2>/dev/null)
    [ "$i" = 1 ] && echo "$out" | grep -v '^OPEN_MS'
    opens+=("$(echo "$out" | sed -n 's/^OPEN_MS=\([0-9]*\).*/\1/p')")
    launches+=("$(echo "$out" | sed -n 's/^OPEN_MS=.* LAUNCH_MS=\([0-9]*\).*/\1/p')")
  done
  open_ms=$(printf '%s\n' "${opens[@]}" | median)
  echo "open, median of $runs    ${open_ms} ms   (runs: ${opens[*]})"
  launch_ms=$(printf '%s\n' "${launches[@]}" | median)
  echo "launch to painted list, median  ${launch_ms} ms   (runs: ${launches[*]})"
  echo "bsdtar -tvf, median    ${bsdtar_ms} ms"
  awk -v a="$open_ms" -v l="$launch_ms" -v b="$bsdtar_ms" \
    'BEGIN { printf "ratio vellox open / bsdtar list = %.2f, launch to painted / bsdtar list = %.2f\n", a / b, l / b }'
done
