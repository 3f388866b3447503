#!/usr/bin/env bash
# Runs every libFuzzer target for a short while (SECONDS each, default 30), seeded from the real
# archives in tests/corpus, under AddressSanitizer and UBSan. A crash, leak, timeout or memory
# blow-up fails the run and leaves the input in build-fuzz/findings/.
# Needs clang with its libFuzzer runtime (Debian: clang, libclang-rt-dev, which scripts/install-deps.sh
# installs). Without them it says so and exits 0, except where every tool is required
# (VELLOX_REQUIRE_TOOLS, as in CI): there a fuzz stage that fuzzes nothing is a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
dir=build-fuzz

missing() {
  echo "fuzz: skipped, $1"
  [ -z "${VELLOX_REQUIRE_TOOLS:-}" ] || [ "${VELLOX_REQUIRE_TOOLS}" = 0 ] || exit 1
  exit 0
}
command -v clang++ >/dev/null || missing "clang++ is not installed"
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' > "$probe/t.cpp"
clang++ -fsanitize=fuzzer "$probe/t.cpp" -o "$probe/t" 2>/dev/null ||
  missing "clang's libFuzzer runtime is missing (Debian package libclang-rt-dev)"

scripts/build.sh "$dir" -DVX_FUZZ=ON -DVX_SANITIZE=ON -DVX_BUILD_APP=OFF -DVX_BUILD_TESTS=OFF \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
mkdir -p "$dir/findings"
status=0
for src in fuzz/*_fuzz.cpp; do
  target=$(basename "$src" .cpp)
  seeds="$probe/$target.seeds" work="$probe/$target.work"
  mkdir -p "$work"
  python3 fuzz/seeds.py "$target" "$seeds"
  # New inputs go to the scratch folder; the seeds stay as they are.
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$dir/fuzz/$target" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2560 \
    -artifact_prefix="$dir/findings/$target-" -print_final_stats=1 "$work" "$seeds" \
    > "$dir/findings/$target.log" 2>&1; then
    echo "fuzz: $target FAILED; log and input in $dir/findings/"
    tail -n 40 "$dir/findings/$target.log"
    status=1
  else
    echo "fuzz: $target ok ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$dir/findings/$target.log" | grep -o '[0-9]*$') runs in ${seconds} s)"
  fi
done
exit $status
