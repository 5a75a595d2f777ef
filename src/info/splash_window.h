#pragma once

#include "info/splash_renderer.h"
#include "toolkit/toolkit.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include <QDialog>
#include <QImage>
#include <QSize>

class QLabel;

namespace zavrin {

struct AppSettings;

// What the splash is handed besides the settings.
struct SplashOptions {
    // Runs the installer window modally and returns when it has closed.
    std::function<void()> openInstaller;
    // Tests: the picture size instead of the screen's.
    std::optional<QSize> screenSize;
    // Tests: called by the render thread after each column (to watch or slow the work).
    std::function<void(int column)> afterColumn;
    // Tests: preparation steps that are to fail, by their error codes (0, 1, 2, 420).
    std::set<int> failingSteps;
};

// The full-screen splash that opens an installation: a picture computed on a render thread
// while "Rendering..." counts up, then the picture with "Installation" and the pulsing title,
// and the installer window over it. Closes once the installer window has closed; Escape or
// Enter before that closes it without an installer.
class SplashWindow final : public QDialog {
    Q_OBJECT

public:
    // The error codes of the preparation steps.
    static constexpr int noPictureControl = 0;
    static constexpr int noBitmap = 1;
    static constexpr int noPixelBuffer = 2;
    static constexpr int noRenderJob = 420;

    SplashWindow(AppSettings& settings, SplashOptions options);
    ~SplashWindow() override;

    // For tests and screenshots.
    QString progressText() const;
    bool progressTextVisible() const;
    const QImage& picture() const { return m_picture; }
    int pulse() const { return m_pulse; }
    bool installerStarted() const { return m_installerStarted; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    class Canvas;

    void openSplash();
    // Returns the failed step's code, or nullopt when the picture can be rendered.
    std::vector<int> preparePicture();
    void showProgress();
    void checkCompletion();
    void pulseTitle();
    void startInstaller();
    bool fails(int step) const { return m_options.failingSteps.count(step) != 0; }

    AppSettings& m_settings;
    SplashOptions m_options;
    toolkit::WindowTimers m_timers{this};
    Canvas* m_canvas = nullptr;
    QLabel* m_progressLabel = nullptr;
    QSize m_size;
    // Shared with the render thread, which keeps the job alive until it has finished with it.
    std::shared_ptr<SplashRenderJob> m_job;
    QImage m_picture;
    double m_lastShownProgress = 0.0;
    int m_pulse = 0;
    bool m_pulseFalling = false;
    bool m_installationDrawn = false;
    bool m_installerStarted = false;
    // True until the installer window has closed.
    std::atomic<bool> m_installerRunning{true};
};

} // namespace zavrin
