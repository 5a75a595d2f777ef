#!/usr/bin/env bash
# Builds Halvernstack ZAVRIN in Release and starts it; arguments go to the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/ensure-packages.sh" $(cat "$root/scripts/build-packages.txt")

build="$root/build-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZAVRIN_TESTS=OFF >/dev/null
cmake --build "$build" --target zavrin
exec "$build/zavrin" "$@"
