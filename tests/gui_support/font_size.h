#pragma once

#include <QFont>

namespace zavrin::test {

// The application's font at another point size while it lives, as a person with a bigger
// desktop font has it; the font before it comes back at the end.
class ApplicationFontSize {
public:
    explicit ApplicationFontSize(int pointSize);
    ~ApplicationFontSize();
    ApplicationFontSize(const ApplicationFontSize&) = delete;
    ApplicationFontSize& operator=(const ApplicationFontSize&) = delete;

private:
    QFont m_before;
};

// The sizes the geometry tests try: the platform's default and two bigger ones.
inline constexpr int testedPointSizes[] = {9, 12, 16};

} // namespace zavrin::test

namespace zavrin::test {

// The offscreen platform's screen at another size while it lives; the size before comes back at
// the end. `applied()` is false where the platform offers no such change (another platform, or
// a build without Qt's platform headers).
class OffscreenScreenSize {
public:
    OffscreenScreenSize(int width, int height);
    ~OffscreenScreenSize();
    OffscreenScreenSize(const OffscreenScreenSize&) = delete;
    OffscreenScreenSize& operator=(const OffscreenScreenSize&) = delete;
    bool applied() const { return m_applied; }

private:
    bool m_applied = false;
    int m_width = 0;
    int m_height = 0;
};

} // namespace zavrin::test
