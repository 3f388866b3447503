#!/usr/bin/env bash
# The installed documentation against the programs: each manual page renders without a groff
# warning, and every option `vx --help` names is in the manual page and in both completions.
# Usage: docs_test.sh SOURCE_DIR VX_BINARY
set -u
src=$1 vx=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if command -v groff >/dev/null; then
  for page in "$src"/dist/man/*.1; do
    warnings=$(LC_ALL=C.UTF-8 sed -f "$src/dist/man/cjk-breaks.sed" "$page" |
      LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z -k 2>&1)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  done
elif [ -n "${VELLOX_REQUIRE_TOOLS:-}" ] && [ "$VELLOX_REQUIRE_TOOLS" != 0 ]; then
  fail "groff is not installed, and this run requires every tool (VELLOX_REQUIRE_TOOLS)"
else
  echo "groff is not installed: the pages are not rendered"
fi

options=$("$vx" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
[ -n "$options" ] || fail "vx --help names no options"
for option in $options; do
  grep -q -- "${option//-/\\\\-}" "$src/dist/man/vx.1" || fail "vx.1 does not describe $option"
  grep -q -- "$option" "$src/dist/completion/vx.bash" || fail "the bash completion does not offer $option"
  grep -q -- "$option" "$src/dist/completion/_vx" || fail "the zsh completion does not offer $option"
done
for command in $("$vx" --help | sed -n '/^命令/,/^$/p' | awk 'NR > 1 && $1 ~ /^[a-z]+$/ { print $1 }'); do
  grep -q "^\.BI\? $command\b\|^\.BI $command " "$src/dist/man/vx.1" || fail "vx.1 does not describe the command $command"
  grep -q "\b$command\b" "$src/dist/completion/vx.bash" || fail "the bash completion does not offer $command"
done
[ $failures -eq 0 ] && echo ok
exit $((failures > 0))
