#!/bin/sh
# vellox --help and --version answer and exit without a display: no X or Wayland server is named and
# the xcb platform is forced, so any attempt to open a window would fail the run.
set -u
app=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
run() { env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$app" "$@"; }

out=$(run --version) || fail "--version exited with $?"
echo "$out" | grep -Eq '^vellox [0-9]+\.[0-9]+\.[0-9]+$' || fail "--version printed: $out"
[ "$(run -V)" = "$out" ] || fail "-V differs from --version"

for option in --help -h; do
  help=$(run "$option") || fail "$option exited with $?"
  echo "$help" | grep -q '^用法：vellox' || fail "$option printed no usage line"
  echo "$help" | grep -q -- '--version' || fail "$option does not name --version"
done
# An option given after a file still answers.
run /nonexistent.zip --version | grep -q '^vellox ' || fail "--version after a file"
echo ok
