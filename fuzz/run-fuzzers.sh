#!/usr/bin/env bash
# Builds every libFuzzer target (clang, ASan+UBSan) in build-fuzz and runs each for a bounded
# time, seeded from fuzz/corpus/<target>/. Usage: fuzz/run-fuzzers.sh [seconds per target, 30]
# New inputs go to a scratch corpus under build-fuzz, never into the committed seeds; a crash
# leaves its input in build-fuzz/fuzz-artifacts/ and makes the script fail.
set -euo pipefail

seconds=${1:-30}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"

CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S "$root" -B "$build" -G Ninja \
  -DZAVRIN_FUZZ=ON -DZAVRIN_GUI=OFF -DZAVRIN_TESTS=OFF >/dev/null
cmake --build "$build" --target fuzzers -j "${ZAVRIN_JOBS:-8}"

mkdir -p "$build/fuzz-artifacts"
status=0
found=0
for fuzzer in "$build"/fuzz/fuzz_*; do
  [ -x "$fuzzer" ] && [ -f "$fuzzer" ] || continue
  found=1
  name=$(basename "$fuzzer")
  seeds="$root/fuzz/corpus/$name"
  scratch="$build/fuzz-corpus/$name"
  mkdir -p "$scratch" "$seeds"
  echo "== $name for ${seconds}s"
  if ! "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$build/fuzz-artifacts/$name-" "$scratch" "$seeds"; then
    echo "$name found a failure; see $build/fuzz-artifacts/" >&2
    status=1
  fi
done
if [ "$found" -eq 0 ]; then
  echo "no fuzz targets were built" >&2
  exit 1
fi
exit $status
