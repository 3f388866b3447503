#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
# Every peer tool the tests check against was installed above: a missing one fails its tests here
# instead of skipping them.
export VELLOX_REQUIRE_TOOLS=1
cd build && ctest --output-on-failure -j2 --timeout 600
