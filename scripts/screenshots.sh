#!/usr/bin/env bash
# Takes the pictures in docs/ as a person sees the windows: each one whole, with the frame and
# title bar a window manager draws, on a 1024 x 768 screen, in English (<name>.en.png), German
# (<name>.de.png) and German at a bigger desktop font (<name>-big-font.de.png). It runs a virtual
# X server (Xvfb) with the Openbox window manager, shows every window there
# through the screenshot cases of tests/app/screenshots_test.cpp (the main window relays a
# little traffic on loopback meanwhile) and grabs them with ImageMagick's import. Each window's
# title as the window manager got it (_NET_WM_NAME) must equal the window's own title.
#
#   scripts/screenshots.sh [build folder]     (default: build-shots, configured when missing)
#
# Installs what it needs with scripts/ensure-packages.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/ensure-packages.sh" $(cat "$root/scripts/build-packages.txt") \
  libgtest-dev googletest qt6-base-private-dev xvfb openbox x11-utils imagemagick

build=${1:-$root/build-shots}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
jobs=$(nproc)
cmake --build "$build" --target app_screenshots_test app_main_window_tray_test \
  -j $(( jobs > 8 ? 8 : jobs ))

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# The server picks a free display and writes its number to the descriptor it is given.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start:"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"

openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
# A window manager announces itself on the root window.
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || {
  echo "Openbox did not start:"; cat "$work/openbox.log"; exit 1; }

mkdir -p "$root/docs"
# Only the sanitizer builds look for leaks; the X11 libraries leave some behind on purpose.
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} ZAVRIN_SCREENSHOT_DIR="$root/docs" \
  "$build/tests/app_screenshots_test" -platform xcb --gtest_also_run_disabled_tests \
  --gtest_filter='Screenshots.*' --gtest_brief=1
# What only a window manager shows: the place a window comes back to from the tray.
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0} "$build/tests/app_main_window_tray_test" -platform xcb \
  --gtest_filter='TrayTest.RestoreFromTheTray*' --gtest_brief=1
echo "Pictures written to $root/docs:"
ls "$root/docs"/*.en.png "$root/docs"/*.de.png | sed "s|$root/||"
