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
