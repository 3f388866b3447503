#!/usr/bin/env bash
# Opening 200,000 entries in the window, against the peer tools' plain listing of the same archive.
# Usage: bench/app_open_bench.sh [build folder]   (needs app_open_bench built: ninja -C build app_open_bench)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=${VX_BENCH_DIR:-/tmp/vellox-app-bench}
mkdir -p "$work"
archive="$work/200k.tar.gz"
if [ ! -s "$archive" ]; then
  # 200 folders of 1,000 small files each, plus the folder records.
  python3 - "$archive" <<'PY'
import io, sys, tarfile, time
now = time.time()
with tarfile.open(sys.argv[1], "w:gz", compresslevel=1) as t:
    for d in range(200):
        info = tarfile.TarInfo(f"目录_{d:03d}"); info.type = tarfile.DIRTYPE; info.mtime = now; info.mode = 0o755
        t.addfile(info)
        for f in range(999):
            data = b"x" * (f % 7)
            info = tarfile.TarInfo(f"目录_{d:03d}/sub_{f % 10}/file_{f:04d}.txt"); info.size = len(data); info.mtime = now
            t.addfile(info, io.BytesIO(data))
PY
fi
ninja -C "$build" -j2 app_open_bench >/dev/null || { echo "building app_open_bench failed"; exit 1; }

peer() {  # prints milliseconds of a listing by a peer tool
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}
bsdtar_ms=$(peer bsdtar -tvf "$archive")
tar_ms=$(peer tar -tvzf "$archive")
out=$(QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$build/tests/app/app_open_bench" "$archive")
echo "$out" | grep -v '^OPEN_MS'
open_ms=$(echo "$out" | sed -n 's/^OPEN_MS=\([0-9]*\).*/\1/p')
echo "bsdtar -tvf            ${bsdtar_ms} ms"
echo "tar -tvzf              ${tar_ms} ms"
awk -v a="$open_ms" -v b="$bsdtar_ms" -v t="$tar_ms" \
  'BEGIN { printf "ratio vellox open / bsdtar list = %.2f, / GNU tar list = %.2f\n", a / b, a / t }'
