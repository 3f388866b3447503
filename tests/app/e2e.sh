#!/usr/bin/env bash
# End-to-end: starts the real program under a virtual X server with an archive of nested folders,
# lets it load, and saves a screenshot of the window (look at it: $out/window.png).
# Usage: e2e.sh <vellox executable> <output folder>
set -euo pipefail
app=$1
out=$2
if ! command -v xvfb-run >/dev/null; then
  echo "xvfb-run is missing"
  # Where every tool was installed (scripts/test.sh), a missing one is a failure, not a skip.
  [ -n "${VELLOX_REQUIRE_TOOLS:-}" ] && [ "$VELLOX_REQUIRE_TOOLS" != 0 ] && exit 1
  exit 77
fi
rm -rf "$out" && mkdir -p "$out/config" "$out/data"
export XDG_CONFIG_HOME="$out/config" VELLOX_INSTANCE="e2e-$$"

# Nested folders with Chinese and long names, files of several types, one folder record only.
python3 - "$out/data" <<'PY'
import io, sys, tarfile, time, zipfile
root = sys.argv[1]
files = {
    "项目资料/说明文档.md": b"# hello\n" * 40,
    "项目资料/设计稿/首页 banner-final-v3-highres-export.png": b"\x89PNG" + b"0" * 5000,
    "项目资料/设计稿/图标/app.svg": b"<svg/>" * 30,
    "项目资料/代码/src/main.cpp": b"int main(){}\n" * 200,
    "项目资料/代码/src/util.h": b"#pragma once\n" * 20,
    "项目资料/代码/README.txt": b"readme\n" * 100,
    "照片/2024/IMG_0001.jpg": b"\xff\xd8" + b"1" * 20000,
    "照片/2024/IMG_0002.jpg": b"\xff\xd8" + b"2" * 30000,
    "报告 2024 年度总结.pdf": b"%PDF-1.4" + b"3" * 12000,
    "data.json": b"{}" * 500,
    "notes.txt": b"note\n" * 10,
}
now = time.time()
with zipfile.ZipFile(f"{root}/nested.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("空文件夹/", b"")
    for name, data in files.items():
        z.writestr(name, data)
with tarfile.open(f"{root}/nested.tar.gz", "w:gz") as t:
    info = tarfile.TarInfo("空文件夹"); info.type = tarfile.DIRTYPE; info.mtime = now; info.mode = 0o755
    t.addfile(info)
    for name, data in files.items():
        info = tarfile.TarInfo(name); info.size = len(data); info.mtime = now
        t.addfile(info, io.BytesIO(data))
PY

run() {  # archive, screenshot, status file, extra environment
  local archive=$1 shot=$2 status=$3
  shift 3
  rm -f "$status"
  env "$@" VELLOX_SCREENSHOT="$shot" VELLOX_STATUS_FILE="$status" VELLOX_SCREENSHOT_QUIT=1 \
    VELLOX_SCREENSHOT_DELAY_MS=2500 timeout 60 xvfb-run -a -s "-screen 0 1280x860x24" "$app" "$archive" \
    >"$out/app.log" 2>&1 || true
}

# Both archives must open; the rest of the script works on the ZIP.
for archive in "$out/data/nested.tar.gz" "$out/data/nested.zip"; do
  run "$archive" "$out/window.png" "$out/status.txt"
  head -1 "$out/status.txt" 2>/dev/null | grep -q '^已打开' || {
    echo "$(basename "$archive") did not open: $(cat "$out/status.txt" 2>/dev/null || echo 'no status')"
    cat "$out/app.log"
    exit 1
  }
  echo "opened $(basename "$archive"): $(head -1 "$out/status.txt")"
done
opened="$out/data/nested.zip"
[ -s "$out/window.png" ] || { echo "no screenshot"; exit 1; }

# The icon view of the same archive: the saved choice is read at start.
conf="$out/config/vellox/vellox.conf"
sed -i '/^vxViewGrid=/d' "$conf"
sed -i 's/^\[General\]$/[General]\nvxViewGrid=true/' "$conf"
run "$opened" "$out/grid.png" "$out/status-grid.txt"
head -1 "$out/status-grid.txt" | grep -q '^已打开' || { echo "icon view: $(cat "$out/status-grid.txt")"; exit 1; }

# Extraction through the window's sheet, then a new archive through the creation sheet.
sed -i 's/^vxViewGrid=.*/vxViewGrid=false/' "$conf"
new="$out/new.zip"
run "$opened" "$out/window2.png" "$out/status-ops.txt" VELLOX_E2E_EXTRACT_TO="$out/extracted" \
  VELLOX_E2E_EXTRACT_SHOT="$out/extract-sheet.png" VELLOX_E2E_CREATE_FROM="$out/extracted/项目资料:$out/extracted/notes.txt" \
  VELLOX_E2E_CREATE_TO="$new" VELLOX_E2E_CREATE_SHOT="$out/create-sheet.png"
cat "$out/status-ops.txt"
sed -n 2p "$out/status-ops.txt" | grep -q '^解压完成 · 11 个文件' || { echo "extraction through the window failed"; exit 1; }
[ -s "$out/extracted/项目资料/代码/src/main.cpp" ] || { echo "extracted tree is incomplete"; exit 1; }
sed -n 3p "$out/status-ops.txt" | grep -q '^压缩完成 · ' || { echo "creation through the window failed"; exit 1; }
[ -s "$new" ] || { echo "no new archive"; exit 1; }

# A second launch while the extraction sheet of one archive is open: the sheet still extracts its
# own archive, and the handed-over one opens afterwards.
other="$out/data/other.zip"
python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1], "w"); z.writestr("other-only.txt", b"x"); z.close()' "$other"
run "$opened" "$out/window3.png" "$out/status-handoff.txt" VELLOX_E2E_EXTRACT_TO="$out/sheet-kept" \
  VELLOX_E2E_HANDOFF="$other"
cat "$out/status-handoff.txt"
[ -s "$out/sheet-kept/项目资料/代码/src/main.cpp" ] || { echo "the sheet did not extract its own archive"; exit 1; }
[ ! -e "$out/sheet-kept/other-only.txt" ] || { echo "the handed-over archive was extracted by the sheet"; exit 1; }
grep -q '^handed over: other.zip' "$out/status-handoff.txt" || { echo "the handed-over archive did not open afterwards"; exit 1; }

# File-manager commands: extract here (one top-level item in place, several into a folder named
# after the archive), extract to a folder, compress through the sheet.
fm="$out/fm" && mkdir -p "$fm/to"
cp "$opened" "$fm/"
python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1], "w"); z.writestr("a.txt", b"a"); z.writestr("b.txt", b"b" * 3000000); z.close()' "$fm/two.zip"
shell() {  # arguments for vellox; prints its exit status
  env VELLOX_E2E_SHELL_SHOT="$out/shell-progress.png" VELLOX_E2E_SHEET_SHOT="$out/shell-sheet.png" VELLOX_E2E_CONFIRM_SHEET=1 \
    timeout 60 xvfb-run -a -s "-screen 0 1280x860x24" "$app" "$@" >>"$out/app.log" 2>&1 && echo 0 || echo $?
}
[ "$(shell --extract-here "$fm/$(basename "$opened")" "$fm/two.zip")" = 0 ] || { echo "--extract-here failed"; exit 1; }
base=$(basename "$opened")
[ -s "$fm/${base%.*}/项目资料/代码/src/main.cpp" ] || { echo "--extract-here: several top-level items not in ${base%.*}/"; ls -R "$fm"; exit 1; }
[ -s "$fm/two/b.txt" ] || { echo "--extract-here: two.zip not in two/"; ls -R "$fm"; exit 1; }
[ "$(shell --extract-to "$fm/to" "$fm/two.zip")" = 0 ] || { echo "--extract-to failed"; exit 1; }
[ -s "$fm/to/two/a.txt" ] || { echo "--extract-to: nothing in $fm/to/two"; exit 1; }
[ "$(shell --compress "$fm/to/two")" = 0 ] || { echo "--compress failed"; exit 1; }
[ -s "$fm/to/two.zip" ] || { echo "--compress: no $fm/to/two.zip"; ls "$fm/to"; exit 1; }
echo "file-manager commands: extract here, extract to, compress"
# Drag-out over a real X server: the XdndDirectSave property on the drag selection's window, the
# target's answer honoured, and the rest of the drag-out cases with the xcb platform.
drag_test="$(dirname "$out")/app_drag_out_test"
if [ -x "$drag_test" ]; then
  QT_QPA_PLATFORM=xcb timeout 60 xvfb-run -a -s "-screen 0 1280x860x24" "$drag_test" >"$out/drag-out.log" 2>&1 \
    || { echo "drag-out under X11 failed"; cat "$out/drag-out.log"; exit 1; }
  grep -q '^PASS   : DragOutTest::directSaveOverX11()' "$out/drag-out.log" \
    || { echo "the direct-save case did not run under X11"; cat "$out/drag-out.log"; exit 1; }
  echo "drag-out under X11: $(grep '^Totals' "$out/drag-out.log")"
fi

# A real drag with the pointer: a row dragged onto a plain X11 drop target, which saves it through
# XdndDirectSave into a folder of its choice, or takes the file URLs of the staged copy.
target="$(dirname "$out")/xds_drop_target"
if [ -x "$target" ]; then
  mkdir -p "$out/dropped"
  printf 'old' >"$out/dropped/notes.txt"
  drag() {  # mode; prints the drop target's line
    rm -f "$out/row" "$out/row.done" "$out/status-drag.txt"
    XDG_CONFIG_HOME="$out/config" VELLOX_INSTANCE="e2e-drag-$$" VELLOX_DRAG_APP="$app" VELLOX_DRAG_TARGET="$target" \
      VELLOX_DRAG_OUT="$out" VELLOX_DRAG_ARCHIVE="$opened" VELLOX_DRAG_MODE="$1" \
      timeout 90 xvfb-run -a -s "-screen 0 1280x860x24" bash -c '
        VELLOX_SCREENSHOT="$VELLOX_DRAG_OUT/drag.png" VELLOX_STATUS_FILE="$VELLOX_DRAG_OUT/status-drag.txt" \
          VELLOX_SCREENSHOT_QUIT=1 VELLOX_SCREENSHOT_DELAY_MS=1500 VELLOX_E2E_DRAG_ROW="$VELLOX_DRAG_OUT/row" \
          VELLOX_E2E_DRAG_NAME=notes.txt "$VELLOX_DRAG_APP" "$VELLOX_DRAG_ARCHIVE" >>"$VELLOX_DRAG_OUT/app.log" 2>&1 &
        "$VELLOX_DRAG_TARGET" "$VELLOX_DRAG_OUT/row" "$VELLOX_DRAG_OUT/dropped" "$VELLOX_DRAG_MODE"
        touch "$VELLOX_DRAG_OUT/row.done"
        wait' 2>>"$out/app.log" || true
  }
  saved=$(drag xds)
  [ "$saved" = "xds: S notes.txt" ] || { echo "direct save: $saved"; cat "$out/app.log"; exit 1; }
  [ "$(cat "$out/dropped/notes.txt")" = old ] || { echo "direct save overwrote what was there"; exit 1; }
  cmp -s "$out/dropped/notes (1).txt" "$out/extracted/notes.txt" || { echo "direct save: no notes (1).txt"; ls "$out/dropped"; exit 1; }
  head -1 "$out/status-drag.txt" | grep -q '^已打开' || { echo "window after the drop: $(cat "$out/status-drag.txt")"; exit 1; }
  urls=$(drag uri)
  case $urls in "uri: file://"*/vellox-promise-*/notes.txt*) ;; *) echo "file URLs: $urls"; exit 1 ;; esac
  staged=${urls#uri: file://}
  staged=${staged%%$'\r'*}
  [ ! -e "$staged" ] || { echo "the staged copy outlived the program: $staged"; exit 1; }
  echo "real drag: direct save kept the old file and wrote notes (1).txt; file URLs of a staged copy"
fi
echo "screenshots: $out/window.png $out/grid.png $out/extract-sheet.png $out/create-sheet.png $out/shell-progress.png $out/shell-sheet.png"
