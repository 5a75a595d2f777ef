#include "info/splash_window.h"

#include "info/info_texts.h"
#include "platform/product_identity.h"
#include "platform/thread_start.h"
#include "storage/app_settings.h"

#include <new>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTimer>

namespace zavrin {

namespace {

constexpr int progressTimer = 2245;
constexpr int completionTimer = 2259;
constexpr int installationTimer = 286;
constexpr int pulseTimer = 586;
constexpr int installerClosedTimer = 666;
// Our own: the installer's modal loop starts from a timer, not from a posted call. While a
// modal loop runs inside the delivery of a posted call, the splash's own pending repaint is not
// delivered, and it would stand still behind the installer without ever showing its picture.
constexpr int installerLaunchTimer = 1;

const QColor installationColour(0, 255, 100);

QString splashTextFor(const TextPair& pair, UiLanguage language) {
    return toolkit::textFor(pair, germanOnlyForOne(language));
}

QString renderingText(UiLanguage language) {
    return splashTextFor(info::splashText::rendering, language);
}

QString progressTextFor(UiLanguage language, long percent) {
    return splashTextFor(info::splashText::progress, language).arg(percent);
}

QString failureText(UiLanguage language, int code) {
    return splashTextFor(info::splashText::failure, language).arg(code);
}

QString titleText(UiLanguage language) {
    QString title = QString::fromUtf8(product::title) + QLatin1Char(' ');
    if (language == languageEnglish || language == languageGerman)
        title += QString::fromUtf8(product::versionText);
    return title;
}

// The picture made from the bottom-up pixel rows.
QImage imageOf(const SplashRenderJob& job) {
    QImage image(job.width, job.height, QImage::Format_RGB32);
    if (image.isNull())
        return image;
    for (int y = 0; y < job.height; ++y) {
        const uint32_t* row =
            job.pixels.data() + static_cast<size_t>(job.height - 1 - y) * job.width;
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < job.width; ++x)
            line[x] = 0xFF000000u | row[x];
    }
    return image;
}

} // namespace

// The picture control: shows the rendered picture and draws the two texts over it.
class SplashWindow::Canvas final : public QWidget {
public:
    explicit Canvas(SplashWindow* splash) : QWidget(splash), m_splash(splash) {
        QFont font;
        font.setFamilies({QStringLiteral("Times New Roman"), QStringLiteral("Helvetica")});
        font.setPointSize(24);
        setFont(font);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (!m_splash->m_picture.isNull())
            painter.drawImage(0, 0, m_splash->m_picture);
        if (m_splash->m_installationDrawn)
            drawText(painter, 152, 90, installationColour, QStringLiteral("Installation"));
        const QString title = titleText(m_splash->m_settings.language);
        drawText(painter, 50, 50, Qt::black, title);
        drawText(painter, 48, 48, QColor(0, 255, m_splash->m_pulse), title);
    }

private:
    // At (x, y) as the text's top-left corner, with a transparent background.
    static void drawText(QPainter& painter, int x, int y, const QColor& colour,
                         const QString& text) {
        painter.setPen(colour);
        painter.drawText(QRect(x, y, 4000, 200), Qt::AlignLeft | Qt::AlignTop, text);
    }

    SplashWindow* m_splash;
};

// On top of the normal stacking order when it opens, not in the window manager's "above" layer:
// the installer window, which has no owner, must be able to come over it.
SplashWindow::SplashWindow(AppSettings& settings, SplashOptions options)
    : QDialog(nullptr, Qt::FramelessWindowHint), m_settings(settings),
      m_options(std::move(options)) {
    setWindowIcon(QGuiApplication::windowIcon());
    if (!fails(noPictureControl))
        m_canvas = new Canvas(this);
    m_progressLabel = new QLabel(renderingText(settings.language), this);
    m_progressLabel->setAlignment(Qt::AlignCenter);
    m_progressLabel->setFixedSize(320, 60);
    m_timers.start(progressTimer, 20, [this] { showProgress(); });

    const QScreen* screen = QGuiApplication::primaryScreen();
    m_size = m_options.screenSize ? *m_options.screenSize
                                  : (screen ? screen->geometry().size() : QSize(800, 600));
    setGeometry(0, 0, m_size.width(), m_size.height());
    if (m_canvas)
        m_canvas->setGeometry(0, 0, m_size.width(), m_size.height());
    m_progressLabel->move(m_size.width() / 2 - m_progressLabel->width() / 2,
                          m_size.height() / 2 - m_progressLabel->height() / 2);
    m_progressLabel->raise();
    // The rest opens with the window, so that its boxes stand over a visible splash.
    QTimer::singleShot(0, this, [this] { openSplash(); });
}

SplashWindow::~SplashWindow() = default;

std::vector<int> SplashWindow::preparePicture() {
    std::vector<int> failures;
    if (!m_canvas)
        failures.push_back(noPictureControl);
    else if (fails(noBitmap) || QImage(m_size, QImage::Format_RGB32).isNull())
        failures.push_back(noBitmap);
    std::vector<uint32_t> pixels;
    if (failures.empty()) {
        const size_t count =
            static_cast<size_t>(m_size.width()) * static_cast<size_t>(m_size.height());
        // A screen too large for memory is a failure to report, not an end of the program.
        try {
            if (!fails(noPixelBuffer))
                pixels.resize(count);
        } catch (const std::bad_alloc&) {
        }
        if (pixels.size() != count || fails(noPixelBuffer))
            failures.push_back(noPixelBuffer);
    }
    // The job record is made even after an earlier failure, and its own failure reported too.
    SplashRenderJob* job = fails(noRenderJob) ? nullptr
                                              : new (std::nothrow)
                                                    SplashRenderJob(m_size.width(), m_size.height(),
                                                                    std::move(pixels));
    if (!job)
        failures.push_back(noRenderJob);
    else if (failures.empty())
        m_job.reset(job);
    else
        delete job;
    return failures;
}

void SplashWindow::openSplash() {
    const std::vector<int> failures = preparePicture();
    for (const int code : failures)
        toolkit::messageBox(this, failureText(m_settings.language, code), QString(),
                            toolkit::Buttons::Ok, toolkit::Icon::None);
    if (failures.empty()) {
        std::shared_ptr<SplashRenderJob> job = m_job;
        auto afterColumn = m_options.afterColumn;
        if (startThread("zv-render", [job, afterColumn] { renderSplash(*job, afterColumn); }))
            m_timers.start(completionTimer, 20, [this] { checkCompletion(); });
    }
    m_timers.start(installationTimer, 20, [this] {
        m_timers.kill(installationTimer);
        m_installationDrawn = true;
        if (m_canvas)
            m_canvas->update();
    });
    m_pulse = 0;
    m_pulseFalling = false;
    m_timers.start(pulseTimer, 30, [this] { pulseTitle(); });
    if (!failures.empty())
        startInstaller();
}

QString SplashWindow::progressText() const {
    return m_progressLabel->text();
}

bool SplashWindow::progressTextVisible() const {
    return !m_progressLabel->isHidden();
}

void SplashWindow::showProgress() {
    if (!m_job)
        return;
    const double progress = m_job->progress.load(std::memory_order_relaxed);
    if (progress == m_lastShownProgress)
        return;
    m_lastShownProgress = progress;
    m_progressLabel->setText(progressTextFor(m_settings.language, static_cast<long>(progress)));
}

void SplashWindow::checkCompletion() {
    if (!m_job->renderDone.load(std::memory_order_acquire))
        return;
    m_timers.kill(completionTimer);
    m_picture = imageOf(*m_job);
    // The picture is all that is kept; the render thread has let go of the job.
    m_job.reset();
    if (m_canvas)
        m_canvas->update();
    startInstaller();
}

void SplashWindow::pulseTitle() {
    m_pulse += m_pulseFalling ? -4 : 4;
    if (m_pulse >= 250)
        m_pulseFalling = true;
    if (m_pulse <= 5)
        m_pulseFalling = false;
    if (m_canvas)
        m_canvas->update();
}

void SplashWindow::startInstaller() {
    m_timers.start(installerClosedTimer, 10, [this] {
        if (!m_installerRunning.load())
            done(0);
    });
    m_progressLabel->hide();
    setEnabled(false);
    m_installerStarted = true;
    // Widgets live on the window thread, so the installer runs there in a modal loop of its
    // own, started once this tick has returned; the splash's timers go on ticking meanwhile.
    m_timers.startOnce(installerLaunchTimer, 0, [this] {
        if (m_options.openInstaller)
            m_options.openInstaller();
        m_installerRunning.store(false);
    });
}

void SplashWindow::keyPressEvent(QKeyEvent* event) {
    // Escape and Enter close the splash while it renders; afterwards it is disabled.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        done(1);
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace zavrin
