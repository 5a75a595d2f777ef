#include "info/splash_renderer.h"

#include <cmath>

namespace zavrin {

namespace {

// 1 / 255^4, so that g = (255 - t)^5 / 255^4 stays within 0 ... 255.
constexpr double inverse255To4 = 2.3650442906278766e-10;

double distanceFrom(int x, int y, int fx, int fy) {
    // The squares are 32-bit integers, as the picture has always been computed.
    const int32_t dx = x - fx;
    const int32_t dy = y - fy;
    return std::sqrt(static_cast<double>(dx * dx + dy * dy));
}

uint32_t rgb(uint8_t red, uint8_t green, uint8_t blue) {
    return static_cast<uint32_t>(red) << 16 | static_cast<uint32_t>(green) << 8 | blue;
}

} // namespace

uint8_t splashChannel(double level) {
    if (!(std::fabs(level) < 2147483648.0))
        return 0;
    return static_cast<uint8_t>(static_cast<int32_t>(level) & 0xFF);
}

uint32_t splashPixel(int x, int y, int width, int height) {
    const int cx = width / 2;
    const int cy = height / 2;
    const double s = distanceFrom(x, y, 40, 80) + distanceFrom(x, y, 410, 80);
    const double m = s - 512.0 * std::trunc(s / 512.0);
    const double q = m < 256.0 ? m : 511.0 - m;
    const int t = static_cast<int>(q) % 256;
    const double level = 255.0 - t;
    const double g = level * level * level * level * level * inverse255To4;
    const double r = static_cast<double>(t) * t / 255.0;

    const double dx = x - cx;
    const double dy = y - cy;
    double a = -255.0 * dx / dy;
    if (a > 255.0)
        a = 0.0;
    const double h1 = a / 2.0;
    const double c = -255.0 * dy / dx;
    const double h2 = c > 255.0 ? 0.0 : (255.0 - c) / 2.0 + 128.0;
    const double b = h1 > h2 ? h1 : h2;

    double p = g;
    double qLevel = r;
    if ((x >= cx && y <= cy) || (x < cx && y >= cy)) {
        const double f = b / 255.0;
        const double e = (255.0 - b) / 255.0;
        p = f * r + e * g;
        qLevel = f * g + e * r;
    }
    const uint8_t redGreen = splashChannel(p);
    return rgb(redGreen, redGreen, splashChannel(qLevel));
}

void renderSplash(SplashRenderJob& job, const std::function<void(int)>& afterColumn) {
    const int width = job.width;
    const int height = job.height;
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y)
            job.pixels[static_cast<size_t>(height - 1 - y) * width + x] =
                splashPixel(x, y, width, height);
        job.progress.store(static_cast<double>(x) / width * 100.0, std::memory_order_relaxed);
        if (afterColumn)
            afterColumn(x);
    }
    if (width > 0 && height > 0) {
        uint32_t& dot =
            job.pixels[static_cast<size_t>(height - 1 - height / 2) * width + width / 2];
        dot |= 0xFFFF00;
    }
    job.renderDone.store(true, std::memory_order_release);
}

} // namespace zavrin
