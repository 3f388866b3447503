#!/usr/bin/env bash
# Fails when the installed programs open a library at run time that the package's Depends do not
# bring in. dpkg-shlibdeps sees only what is linked; the engine opens libcrypto, libarchive, ICU and
# libb2 on first use and Qt loads its plugins, and a Depends entry missing for one of those breaks
# the program on a machine where nothing else happened to install it. So the programs are run on
# work that opens every one of them (LD_DEBUG=files names each library opened and initialised),
# and the package of every library opened must be named in the package's Depends.
# Usage: .ci/check-package-deps.sh PACKAGE.deb   (the package installed, as .ci/check-installed.sh does)
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The packages named in Depends, and the package itself. A library the programs open must come from
# one of them by name: that it happens to arrive through another package's dependencies today is
# no promise for tomorrow.
{ dpkg-deb --field "$deb" Depends; dpkg-deb --field "$deb" Pre-Depends; } | tr ',|' '\n\n' |
  sed -E 's/\(.*\)//; s/:any//; s/^ +| +$//g' | grep -v '^$' > "$work/named"
dpkg-deb --field "$deb" Package >> "$work/named"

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

# The libraries opened at run time (dlopen), by the programs (the engine's lazy libraries) or by Qt
# for them (its plugins). What those link to comes with their own packages.
inits=$(cat "$work"/ld.* | sed -n 's/.*calling init: //p' | sort -u)
opened=()
while read -r name; do
  if [[ $name == /* ]]; then
    grep -qx "$name" <<< "$inits" && opened+=("$name")  # a plugin variant that does not exist is not an error
  else
    path=$(grep "/$name\$" <<< "$inits" | head -n 1 || true)
    [ -n "$path" ] && opened+=("$path")
  fi
done < <(cat "$work"/ld.* | sed -n 's/.*file=\([^ ]*\) \[0\];  dynamically loaded by .*/\1/p' | sort -u)

expected=(libcrypto libarchive libicuuc libb2 libqoffscreen libqxcb)
for lib in "${expected[@]}"; do
  printf '%s\n' "${opened[@]}" | grep -q "/$lib[.-]" ||
    { echo "the checks did not open $lib: they no longer test what they say"; exit 1; }
done

# Opened by Qt's X11 plugin when it is there, for cursor themes; without it Qt draws its own cursors.
optional='/libXcursor\.so'
missing=0
for path in "${opened[@]}"; do
  grep -qE "$optional" <<< "$path" && continue
  real=$(readlink -f "$path")
  owner=$(dpkg -S "$real" 2>/dev/null || dpkg -S "${real#/usr}" 2>/dev/null || dpkg -S "/usr$real" 2>/dev/null || true)
  [ -n "$owner" ] || { echo "not from any package: $path"; missing=1; continue; }
  pkg=${owner%%:*}
  if ! grep -qx "$pkg" "$work/named"; then
    echo "opened $path from $pkg, which the package's Depends do not name"
    missing=1
  fi
done
[ "$missing" -eq 0 ] || exit 1
echo "every library the installed programs opened at run time (${#opened[@]}) is named in the package's Depends"
