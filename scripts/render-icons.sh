#!/usr/bin/env bash
# Renders data/icons/zavrin.svg into the PNG sizes of the hicolor icon theme
# (data/icons/hicolor/<N>x<N>/apps/zavrin.png). The PNGs are committed, so neither the build nor
# the package needs the renderer; run this after changing the drawing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/ensure-packages.sh" librsvg2-bin
icons="$root/data/icons"
for size in 16 22 24 32 48 64 128 256; do
  out="$icons/hicolor/${size}x${size}/apps"
  mkdir -p "$out"
  rsvg-convert --width "$size" --height "$size" --format png "$icons/zavrin.svg" --output "$out/zavrin.png"
done
echo "rendered into $icons/hicolor"
