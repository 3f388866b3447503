#!/usr/bin/env bash
# Fails when the installed programs load a library that the package's Depends do not bring in.
# dpkg-shlibdeps sees only what is linked; the engine opens libcrypto, libarchive, ICU and libb2 on
# first use and Qt loads its plugins, and a Depends entry missing for one of those breaks the
# program on a machine where nothing else happened to install it. So the programs are run on work
# that opens every one of them (LD_DEBUG=files names each library as it is initialised), and the
# package of every library loaded must be in the closure of the package's Depends.
# Usage: .ci/check-package-deps.sh PACKAGE.deb   (the package installed, as .ci/check-installed.sh does)
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The closure of Depends: every package apt would install for them, alternatives included.
depends=$(dpkg-deb --field "$deb" Depends Pre-Depends | tr ',|' '\n\n' | sed -E 's/\(.*\)//; s/:any//; s/^ +| +$//g' | grep -v '^$')
# shellcheck disable=SC2086
apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
    --no-enhances $depends 2>/dev/null |
  sed -E 's/^ +\|?[A-Za-z-]+: //; s/[<>]//g; s/:any$//' | sort -u > "$work/closure"
printf '%s\n' $depends >> "$work/closure"
echo "$(dpkg-deb --field "$deb" Package)" >> "$work/closure"

# Work that opens each library loaded on demand.
mkdir -p "$work/src"
echo hello > "$work/src/a.txt"
tar -czf "$work/t.tar.gz" -C "$work/src" a.txt
run() { LD_DEBUG=files LD_DEBUG_OUTPUT="$work/ld" "$@" >/dev/null 2>&1 || return $?; }
run /usr/bin/vx test tests/corpus/rar/rar5-blake.rar                   # libb2
run env VX_PASSWORD=pw /usr/bin/vx create "$work/e.7z" "$work/src" -q  # libcrypto
run env VX_PASSWORD=pw /usr/bin/vx test "$work/e.7z"
run /usr/bin/vx list "$work/t.tar.gz"                                   # libarchive
run /usr/bin/vx list --charset gbk tests/corpus/wild/Zip.deflate.zip    # ICU
# The window on a real archive, with no display: it must still be running (status 124 from timeout)
# when it is told to stop, and it loads its platform and image plugins on the way.
status=0
run env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen timeout 8 /usr/bin/vellox tests/corpus/wild/Rar5.rar ||
  status=$?
[ "$status" -eq 124 ] || { echo "the installed window ended on its own (status $status) instead of showing the archive"; exit 1; }
# The same under an X server, where the xcb platform plugin (qt6-qpa-plugins) is loaded.
status=0
xvfb-run -a env -u WAYLAND_DISPLAY LD_DEBUG=files LD_DEBUG_OUTPUT="$work/ld" QT_QPA_PLATFORM=xcb \
  timeout 8 /usr/bin/vellox tests/corpus/wild/Rar5.rar >/dev/null 2>&1 || status=$?
[ "$status" -eq 124 ] || { echo "the installed window ended on its own under X (status $status)"; exit 1; }

expected=(libcrypto libarchive libicuuc libb2 libqoffscreen libqxcb)
loaded=$(cat "$work"/ld.* | sed -n 's/.*calling init: //p' | sort -u)
for lib in "${expected[@]}"; do
  grep -q "/$lib[.-]" <<< "$loaded" || { echo "the checks did not load $lib: they no longer test what they say"; exit 1; }
done

missing=0
while read -r path; do
  real=$(readlink -f "$path")
  owner=$(dpkg -S "$real" 2>/dev/null || dpkg -S "${real#/usr}" 2>/dev/null || dpkg -S "/usr$real" 2>/dev/null || true)
  [ -n "$owner" ] || { echo "not from any package: $path"; missing=1; continue; }
  pkg=${owner%%:*}
  if ! grep -qx "$pkg" "$work/closure"; then
    echo "loaded $path from $pkg, which the package's Depends do not bring in"
    missing=1
  fi
done <<< "$loaded"
[ "$missing" -eq 0 ] || exit 1
echo "every library the installed programs loaded ($(wc -l <<< "$loaded")) comes with the package's Depends"
