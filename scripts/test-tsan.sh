#!/usr/bin/env bash
# Builds the engine and its tests with ThreadSanitizer and runs the engine tests: the worker pools
# of creation and extraction, the progress record read while an operation runs, and cancellation
# from another thread. Reports that are not ours are listed, with why, in tests/tsan.supp.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh build-tsan -DVX_TSAN=ON -DVX_BUILD_APP=OFF
cd build-tsan
# Without arguments, the tests whose work is one thread's decoding of large inputs are left out
# (PPMd orders, the 7z corpus, the 4.5 GiB entry, header and mutation sweeps): ThreadSanitizer makes
# them minutes long and there is nothing of ours in them for it to see. Arguments go to ctest.
[ $# -gt 0 ] || set -- -E 'Ppmd|ZipLarge|SevenZipCorpus|HeadersAreBounded|RandomMutations|DamagedArchivesFailCleanly|Rar4Corpus'
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/../tests/tsan.supp" \
  ctest --output-on-failure -j2 --timeout 1800 "$@"
