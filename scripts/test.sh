#!/usr/bin/env bash
# Builds and runs every test:
#   1. the whole project under AddressSanitizer + UBSan (warnings are errors), every test;
#   2. the libraries without a display under ThreadSanitizer, their tests;
#   3. the fuzz targets (clang, libFuzzer) for a short bounded run each;
#   4. a seconds-long smoke run of the benchmark (our engine and the direct path);
#   5. the formatting check.
# Set ZAVRIN_TEST_STAGES to a subset of "asan tsan fuzz bench format" to run fewer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/ensure-packages.sh" $(cat "$root/scripts/build-packages.txt" "$root/scripts/test-packages.txt")

stages=${ZAVRIN_TEST_STAGES:-"asan tsan fuzz bench format"}
jobs=$(nproc)
test_jobs=$(( jobs < 4 ? 4 : jobs ))
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
export QT_QPA_PLATFORM=offscreen
failed=0

run_ctest() {
  local dir=$1; shift
  ctest --test-dir "$dir" -j "$test_jobs" --timeout 600 --output-on-failure "$@" || failed=1
}

if [[ " $stages " == *" asan "* ]]; then
  echo "== AddressSanitizer + UBSan: every test"
  cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DZAVRIN_SANITIZE=address -DZAVRIN_WERROR=ON >/dev/null
  cmake --build "$root/build-asan" -j "$jobs"
  run_ctest "$root/build-asan"
fi

if [[ " $stages " == *" tsan "* ]]; then
  echo "== ThreadSanitizer: engine, logging, storage, platform, control and zavrinctl tests"
  cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DZAVRIN_SANITIZE=thread -DZAVRIN_GUI=OFF -DZAVRIN_WERROR=ON >/dev/null
  cmake --build "$root/build-tsan" -j "$jobs"
  run_ctest "$root/build-tsan" -L 'engine|logging|storage|platform|control|zavrinctl'
fi

if [[ " $stages " == *" fuzz "* ]] && [ -x "$root/fuzz/run-fuzzers.sh" ]; then
  echo "== Fuzz targets, bounded run"
  bash "$root/fuzz/run-fuzzers.sh" "${ZAVRIN_FUZZ_SECONDS:-20}" || failed=1
fi

if [[ " $stages " == *" bench "* ]]; then
  echo "== Benchmark smoke run (no timing is judged)"
  bash "$root/bench/run.sh" --smoke || failed=1
fi

if [[ " $stages " == *" format "* ]]; then
  echo "== Formatting"
  files=$(cd "$root" && git ls-files '*.cpp' '*.h')
  (cd "$root" && clang-format --dry-run --Werror $files) || failed=1
fi

if [ "$failed" -ne 0 ]; then
  echo "Some tests failed."
  exit 1
fi
echo "All tests passed."
