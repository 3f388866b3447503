#!/usr/bin/env bash
# Builds the Debian packages into the repository's top folder: vellox_<version>_amd64.deb (library,
# vx, vellox, desktop integration, manual pages, completion) and vellox-dev_<version>_amd64.deb.
# Usage: scripts/package.sh [BUILD_DIR]   (default build, the folder scripts/test.sh builds, so a
# run after the tests only packages what they built)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
dir=${1:-build}
scripts/build.sh "$dir" -DCMAKE_INSTALL_PREFIX=/usr
rm -f vellox_*.deb vellox-dev_*.deb
(cd "$dir" && cpack -G DEB -B "$PWD/cpack" >/dev/null)
mv "$dir"/cpack/*.deb .
for deb in vellox_*.deb vellox-dev_*.deb; do
  echo "$deb"
  dpkg-deb --field "$deb" Depends | sed 's/^/  Depends: /'
done
