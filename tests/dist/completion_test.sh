#!/usr/bin/env bash
# The bash completion for vx, driven the way bash drives it: COMP_WORDS/COMP_CWORD set, the
# function called, COMPREPLY read back. Runs in a scratch folder with archives and other files.
set -u
completion=$1
source "$completion" || exit 1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
mkdir -p docs "with space"
touch a.zip b.7z c.part1.rar d.tar.gz e.7z.001 f.txt g.jpg "with space/h.ZIP" i.iso j.deb k.Z l.cpio m.txz.txt

failures=0
# check EXPECTED WORD...: the last word is the one being completed, as typed (quoting included).
check() {
  local expected=$1
  shift
  COMP_WORDS=("$@")
  local line="$*"
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _vx
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
  got=${got% }
  if [[ $got != "$expected" ]]; then
    echo "FAIL: '$line' gave [$got], expected [$expected]"
    failures=$((failures + 1))
  fi
}

check "--help --version add c cat create delete extract l list probe rename t test x" vx ''
check "extract" vx ex
check "a.zip b.7z c.part1.rar d.tar.gz docs e.7z.001 i.iso j.deb k.Z l.cpio with space" vx list ''
check "with space" vx x with
check "with space/h.ZIP" vx x 'with\ space/'
check "with space" vx x "'with"
check "" vx x a.zip ''
check "" vx cat a.zip ''
check "a.zip b.7z c.part1.rar d.tar.gz docs e.7z.001 i.iso j.deb k.Z l.cpio with space" vx cat ''
check "--exclude" vx list --ex
check "" vx x a.zip --exclude ''
check "a.zip b.7z c.part1.rar d.tar.gz docs e.7z.001 i.iso j.deb k.Z l.cpio with space" vx x --overwrite skip ''
check "docs with space" vx x -o ''
check "overwrite rename skip" vx x --overwrite ''
check "gbk" vx test --charset g
check "7z bz2 gz lz4 tar tar.bz2 tar.gz tar.lz4 tar.xz tar.zst xz zip zst" vx create --format ''
check "tar.bz2 tar.gz tar.lz4 tar.xz tar.zst" vx create --format tar.
check "" vx create out.zip --exclude ''
check "--exclude" vx add --ex
check "--level" vx create --le
check "f.txt" vx create out.zip f
check "g.jpg" vx probe g
check "-- --help --json" vx probe --
check "" vx x -- -
check "" vx nonsense ''

[ $failures -eq 0 ] && echo ok
exit $((failures > 0))
