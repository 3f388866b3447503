#!/usr/bin/env bash
# Builds the engine and its tests with AddressSanitizer and UBSan and runs the engine tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh build-asan -DVX_SANITIZE=ON -DVX_BUILD_APP=OFF
cd build-asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j2 --timeout 900
