#include "info/splash_renderer.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

// The picture's formula written out a second time, step by step, to check the renderer against.
uint32_t expectedPixel(int x, int y, int width, int height) {
    const int cx = width / 2, cy = height / 2;
    const int ax = x - 40, ay = y - 80, bx = x - 410, by = y - 80;
    const double s = std::sqrt(double(ax * ax + ay * ay)) + std::sqrt(double(bx * bx + by * by));
    const long k = static_cast<long>(s / 512);
    const double m = s - 512.0 * k;
    const double q = m < 256 ? m : 511 - m;
    const int t = static_cast<int>(q) % 256;
    double g = 1;
    for (int i = 0; i < 5; ++i)
        g *= 255 - t;
    g *= 2.3650442906278766e-10;
    const double r = t * t / 255.0;
    const double dx = x - cx, dy = y - cy;
    double a = -255 * dx / dy;
    if (a > 255)
        a = 0;
    const double c = -255 * dy / dx;
    const double h1 = a / 2, h2 = c > 255 ? 0 : (255 - c) / 2 + 128;
    const double b = h1 > h2 ? h1 : h2;
    double p = g, qq = r;
    if ((x >= cx && y <= cy) || (x < cx && y >= cy)) {
        p = b / 255 * r + (255 - b) / 255 * g;
        qq = b / 255 * g + (255 - b) / 255 * r;
    }
    auto channel = [](double v) -> uint32_t {
        if (std::isnan(v) || std::fabs(v) >= 2147483648.0)
            return 0;
        return static_cast<uint32_t>(static_cast<int>(v)) & 0xFF;
    };
    return channel(p) << 16 | channel(p) << 8 | channel(qq);
}

uint32_t screenPixel(const SplashRenderJob& job, int x, int y) {
    return job.pixels[static_cast<size_t>(job.height - 1 - y) * job.width + x];
}

TEST(SplashRenderer, PictureOf1024x768MatchesTheFormulaWithTheCentreDot) {
    SplashRenderJob job(1024, 768, std::vector<uint32_t>(1024 * 768, 0xDEADBEEF));
    renderSplash(job);
    ASSERT_TRUE(job.renderDone.load());
    EXPECT_EQ(screenPixel(job, 512, 384), 0xFFFF00u) << "the yellow centre dot";
    struct Point {
        int x, y;
    };
    // One in each quadrant, on both axes through the centre, at the foci, the corners.
    const Point points[] = {{0, 0},     {1023, 0},  {0, 767},   {1023, 767}, {40, 80},
                            {410, 80},  {225, 80},  {700, 100}, {100, 600},  {800, 600},
                            {300, 200}, {512, 100}, {512, 700}, {100, 384},  {900, 384},
                            {511, 383}, {513, 385}, {333, 444}};
    for (const Point& point : points)
        EXPECT_EQ(screenPixel(job, point.x, point.y), expectedPixel(point.x, point.y, 1024, 768))
            << point.x << "," << point.y;
    // Every pixel was written.
    for (const uint32_t pixel : job.pixels)
        ASSERT_NE(pixel, 0xDEADBEEFu);
    EXPECT_DOUBLE_EQ(job.progress.load(), 1023.0 / 1024.0 * 100.0);
}

TEST(SplashRenderer, ProgressRisesEachColumnAndStaysBelowAHundred) {
    SplashRenderJob job(50, 10, std::vector<uint32_t>(500));
    double last = -1;
    int columns = 0;
    renderSplash(job, [&](int column) {
        EXPECT_EQ(column, columns++);
        const double progress = job.progress.load();
        EXPECT_GT(progress, last);
        EXPECT_LT(progress, 100.0);
        EXPECT_FALSE(job.renderDone.load());
        last = progress;
    });
    EXPECT_EQ(columns, 50);
    EXPECT_LT(static_cast<long>(job.progress.load()), 100);
}

TEST(SplashRenderer, ChannelTruncatesWrapsAndDropsWhatIsNotANumber) {
    EXPECT_EQ(splashChannel(255.9), 255);
    EXPECT_EQ(splashChannel(256.5), 0);
    EXPECT_EQ(splashChannel(300.0), 44);
    EXPECT_EQ(splashChannel(-1.0), 255);
    EXPECT_EQ(splashChannel(-0.5), 0);
    EXPECT_EQ(splashChannel(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(splashChannel(std::numeric_limits<double>::infinity()), 0);
    EXPECT_EQ(splashChannel(-std::numeric_limits<double>::infinity()), 0);
    EXPECT_EQ(splashChannel(1e12), 0);
}

} // namespace
} // namespace zavrin
