#!/usr/bin/env bash
# Runs clang-tidy, with the checks of .clang-tidy, over the libraries without Qt (src/platform,
# src/logging, src/engine, src/storage) and fails on any finding. Files run in parallel, each
# within a time limit; the compile commands come from a configure-only build folder.
# Usage: scripts/lint.sh [build folder, default build-lint]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-lint}
jobs=${ZAVRIN_JOBS:-$(nproc)}
file_seconds=${ZAVRIN_LINT_FILE_SECONDS:-300}

command -v clang-tidy >/dev/null || { echo "lint: clang-tidy is not installed" >&2; exit 1; }
cmake -S "$root" -B "$build" -G Ninja -DZAVRIN_GUI=OFF -DZAVRIN_TESTS=OFF >/dev/null

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
mapfile -t files < <(cd "$root" && find src/platform src/logging src/engine src/storage \
                                          -name '*.cpp' | sort)

# One file: its findings in <out>/<n>.log, clang-tidy's exit status in <out>/<n>.status.
tidy_one() {
    local n=$1 file=$2 status=0
    timeout "$file_seconds" clang-tidy -p "$build" --quiet "$root/$file" >"$out/$n.log" 2>&1 ||
        status=$?
    echo "$status" >"$out/$n.status"
}
export -f tidy_one
export root build out file_seconds

start=$(date +%s)
for i in "${!files[@]}"; do printf '%s\n%s\n' "$i" "${files[$i]}"; done |
    xargs -d '\n' -n 2 -P "$jobs" bash -c 'tidy_one "$1" "$2"' _

failed=0
for i in "${!files[@]}"; do
    status=$(cat "$out/$i.status")
    if [ "$status" -eq 124 ]; then
        echo "lint: ${files[$i]} took longer than ${file_seconds}s"
        failed=1
    elif [ "$status" -ne 0 ]; then
        echo "lint: clang-tidy failed on ${files[$i]} (exit $status):"
        grep -v ' warnings\? generated\.$' "$out/$i.log" || true
        failed=1
    fi
done

# A header's finding shows once for every file that includes it.
findings=0
while IFS= read -r finding; do
    echo "lint: $finding"
    findings=$((findings + 1))
done < <(cat "$out"/*.log | grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error): ' |
         sed "s#^$root/##" | sort -u)

seconds=$(($(date +%s) - start))
echo "lint: ${#files[@]} files in ${seconds}s with $jobs jobs; findings: $findings"
if ((findings || failed)); then
    exit 1
fi
