#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace zavrin {

// The colour of one picture pixel, 0x00RRGGBB, before the centre dot: confocal elliptical bands
// around (40, 80) and (410, 80) shading from yellow to blue, with the colour roles exchanged by
// angle in the upper-right and lower-left quadrants. x counts columns from the left, y rows
// from the top.
uint32_t splashPixel(int x, int y, int width, int height);

// A colour channel from a computed level: truncated toward zero and taken modulo 256; a level
// that is not a number, or beyond what a 32-bit integer holds, gives 0.
uint8_t splashChannel(double level);

// What the render thread works on. The splash reads `progress` and `renderDone` while the thread
// writes them, and touches `pixels` only once `renderDone` is set.
struct SplashRenderJob {
    SplashRenderJob(int width, int height, std::vector<uint32_t> pixels)
        : width(width), height(height), pixels(std::move(pixels)) {}

    const int width;
    const int height;
    // width x height values in bottom-up row order: row height-1-y holds screen row y.
    std::vector<uint32_t> pixels;
    // Percent; after the last column (width-1)/width*100, so it never shows 100.
    std::atomic<double> progress{0.0};
    std::atomic<bool> renderDone{false};
};

// Computes every pixel column by column, reporting progress after each, then marks the centre
// dot (red and green full) and sets renderDone. `afterColumn` (may be empty) is called after each
// column; tests use it to watch or slow the work.
void renderSplash(SplashRenderJob& job, const std::function<void(int column)>& afterColumn = {});

} // namespace zavrin
