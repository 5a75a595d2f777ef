#!/usr/bin/env bash
# Builds and runs every test, in stages:
#   layers   the source folders keep their layering and their one-of-each owners (a second);
#   format   the formatting check (clang-format);
#   lint     clang-tidy over the libraries without Qt, no finding allowed;
#   release  the whole project in Release with warnings as errors, built, not run;
#   package  the Debian package built, checked by lintian, installed, run and removed in a
#            private mount namespace;
#   asan     the whole project under AddressSanitizer + UBSan (warnings are errors), every test;
#   tsan     the libraries without a display under ThreadSanitizer, their tests;
#   fuzz     the fuzz targets (clang, libFuzzer) for a short bounded run each;
#   bench    a seconds-long smoke run of the benchmark (our engine and the direct path).
# Set ZAVRIN_TEST_STAGES to a subset of "layers format lint release package asan tsan fuzz bench"
# to run fewer, and ZAVRIN_JOBS to build with fewer jobs than there are cores. A failed stage does
# not stop the later ones; the summary at the end names it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

all_stages="layers format lint release package asan tsan fuzz bench"
stages=${ZAVRIN_TEST_STAGES:-$all_stages}
for stage in $stages; do
  if [[ " $all_stages " != *" $stage "* ]]; then
    echo "unknown stage '$stage'; the stages are: $all_stages" >&2
    exit 2
  fi
done

bash "$root/scripts/ensure-packages.sh" $(cat "$root/scripts/build-packages.txt" "$root/scripts/test-packages.txt")

jobs=${ZAVRIN_JOBS:-$(nproc)}
test_jobs=$(( jobs < 4 ? 4 : jobs ))
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
export QT_QPA_PLATFORM=offscreen

run_ctest() {
  local dir=$1; shift
  ctest --test-dir "$dir" -j "$test_jobs" --timeout 600 --output-on-failure "$@"
}

stage_layers() {
  echo "== Layers: includes point down the layering; one descriptor owner, one atomic writer"
  bash "$root/scripts/check-layers.sh" "$root"
}

stage_format() {
  echo "== Formatting"
  cd "$root"
  git ls-files -z '*.cpp' '*.h' | xargs -0 -r clang-format --dry-run --Werror
}

stage_lint() {
  echo "== clang-tidy: platform, logging, engine and storage"
  ZAVRIN_JOBS=$jobs bash "$root/scripts/lint.sh" "$root/build-lint"
}

stage_release() {
  echo "== Release build, warnings are errors: everything with the tests, benchmark and stress programs"
  cmake -S "$root" -B "$root/build-release-werror" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DZAVRIN_WERROR=ON -DZAVRIN_BENCH=ON -DZAVRIN_STRESS=ON >/dev/null
  cmake --build "$root/build-release-werror" -j "$jobs"
}

stage_package() {
  echo "== Debian package: built, lintian without error or warning, installed, run and removed"
  local deb
  deb=$(ZAVRIN_JOBS=$jobs bash "$root/scripts/package-deb.sh" | tail -n 1)
  lintian --fail-on error,warning --display-info --pedantic "$deb"
  bash "$root/tests/package/install_test.sh" "$deb"
}

stage_asan() {
  echo "== AddressSanitizer + UBSan: every test"
  cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DZAVRIN_SANITIZE=address -DZAVRIN_WERROR=ON >/dev/null
  cmake --build "$root/build-asan" -j "$jobs"
  run_ctest "$root/build-asan"
}

stage_tsan() {
  echo "== ThreadSanitizer: engine, logging, storage, platform, control and zavrinctl tests"
  cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DZAVRIN_SANITIZE=thread -DZAVRIN_GUI=OFF -DZAVRIN_WERROR=ON >/dev/null
  cmake --build "$root/build-tsan" -j "$jobs"
  run_ctest "$root/build-tsan" -L 'engine|logging|storage|platform|core|control|forwarder|zavrinctl'
}

stage_fuzz() {
  echo "== Fuzz targets, bounded run"
  bash "$root/fuzz/run-fuzzers.sh" "${ZAVRIN_FUZZ_SECONDS:-20}"
}

stage_bench() {
  echo "== Benchmark smoke run (no timing is judged)"
  bash "$root/bench/run.sh" --smoke
}

# Each stage runs in a subshell of its own with -e in force, so its first failing command ends
# that stage alone.
summary=()
failed=0
for stage in $all_stages; do
  [[ " $stages " == *" $stage "* ]] || continue
  start=$SECONDS
  set +e
  ( set -e; "stage_$stage" )
  status=$?
  set -e
  if [ "$status" -eq 0 ]; then
    summary+=("$(printf '  %-8s passed  %5d s' "$stage" $((SECONDS - start)))")
  else
    summary+=("$(printf '  %-8s FAILED  %5d s' "$stage" $((SECONDS - start)))")
    failed=1
  fi
done

echo "== Stages"
printf '%s\n' "${summary[@]}"
if [ "$failed" -ne 0 ]; then
  echo "Some tests failed."
  exit 1
fi
echo "All tests passed."
