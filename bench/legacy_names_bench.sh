#!/usr/bin/env bash
# Listing time of ZIPs whose 200,000 names are in legacy code pages (no UTF-8 flag, written on
# DOS): a vx from before the per-archive name guess against this one, in the same run, with
# `unzip -l` for scale. Prints the medians and after/before; the goal is after/before <= 1.10.
#
#   bench/legacy_names_bench.sh [--runs N] VX_BEFORE [VX_AFTER]
#
# VX_BEFORE: a vx built from the commit before the guess (for example `git archive` of it built
# in /tmp); VX_AFTER defaults to build/vellox-cli/vx.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs=5
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
[ ${#args[@]} -ge 1 ] || { sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
before="${args[0]}"
after="${args[1]:-$root/build/vellox-cli/vx}"
work="$(mktemp -d /tmp/vx-names-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'EOF'
import sys, zipfile
class Raw(zipfile.ZipInfo):
    def _encodeFilenameFlags(self):
        return self.raw, self.flag_bits
words = {
    'gbk': ('gbk', ['资料', '报告', '照片', '新建文件夹', '会议记录', '工作总结', '项目', '备份']),
    'shiftjis': ('cp932', ['資料', '写真', 'ドキュメント', '新しいフォルダー', '議事録', '音楽', 'お気に入り', '仕様書']),
    'cp866': ('cp866', ['Документы', 'Фото', 'Отчёт', 'Новая папка', 'Музыка', 'список', 'Договор', 'архив']),
}
for name, (codec, w) in words.items():
    with zipfile.ZipFile(f'{sys.argv[1]}/{name}.zip', 'w') as z:
        for i in range(200000):
            info = Raw(f'e{i}')
            info.raw = f'{w[i % 8]}/{w[(i // 8) % 8]} {i}.txt'.encode(codec)
            info.create_system = 0
            z.writestr(info, b'')
EOF

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.3f", m}'; }
# time_of CMD…: the median wall seconds of $runs runs, after one untimed run.
time_of() {
  local t=() start end
  "$@" >/dev/null 2>&1
  for _ in $(seq "$runs"); do
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || { echo "FAILED: $*" >&2; exit 1; }
    end=$(date +%s.%N)
    t+=("$(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}')")
  done
  median "${t[@]}"
}

printf '%-10s %10s %10s %10s %14s\n' names before after "unzip -l" after/before
for name in gbk shiftjis cp866; do
  zip="$work/$name.zip"
  b=$(time_of "$before" list --json "$zip")
  a=$(time_of "$after" list --json "$zip")
  u=$(time_of unzip -l "$zip")
  printf '%-10s %9ss %9ss %9ss %14s\n' "$name" "$b" "$a" "$u" "$(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.2f", a / b}')"
done
"$after" list "$work/shiftjis.zip" | tail -1
