#!/usr/bin/env bash
# Installs what is missing, builds, and starts Vellox (or, without Qt, the vx command line).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
if [ -x build/vellox/vellox ]; then
  exec build/vellox/vellox "$@"
elif [ -x build/vellox-cli/vx ]; then
  exec build/vellox-cli/vx "$@"
else
  echo "Vellox is built; the application and vx are not available yet. Engine library: build/vellox-ffi/libvellox.so"
fi
