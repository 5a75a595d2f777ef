#include "gui_support/modal_answerer.h"
#include "info/splash_window.h"
#include "storage/app_settings.h"
#include "support/test_support.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

using namespace std::chrono_literals;

// Watches a splash while its modal loop runs.
struct Watch {
    QStringList progressTexts;
    // How many texts have been seen, for the render thread to wait on.
    std::atomic<int> seen{0};
    QTimer timer;

    void start(const SplashWindow& splash) {
        timer.setInterval(2);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this, &splash] {
            if (splash.progressTextVisible() &&
                (progressTexts.isEmpty() || progressTexts.last() != splash.progressText())) {
                progressTexts << splash.progressText();
                seen.store(static_cast<int>(progressTexts.size()));
            }
        });
        timer.start();
    }
};

// A render thread that waits until the test lets it go (at most 10 s).
struct RenderGate {
    std::atomic<bool> open{false};
    std::atomic<int> columns{0};
    std::atomic<int> finished{0};

    std::function<void(int)> hook() {
        return [this](int) {
            ++columns;
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (!open.load() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            ++finished;
        };
    }
};

TEST(SplashWindow, RendersCountsUpShowsThePictureThenRunsTheInstaller) {
    AppSettings settings;
    bool installerRan = false;
    bool disabledWhileInstalling = false;
    bool pictureShown = false;
    int pulseSeen = 0;
    SplashWindow* current = nullptr;
    Watch watch;
    SplashOptions options;
    options.screenSize = QSize(120, 90);
    // Halfway the render waits until a percentage has been shown (at most 10 s), so that a
    // loaded machine cannot finish the picture before the window has looked at its progress.
    options.afterColumn = [&watch](int column) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (column == 60 && watch.seen.load() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
    };
    options.openInstaller = [&] {
        installerRan = true;
        disabledWhileInstalling = !current->isEnabled();
        pictureShown = current->picture().size() == QSize(120, 90);
        // The title goes on pulsing while the installer window is open.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (current->pulse() < 12 && std::chrono::steady_clock::now() < deadline)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        pulseSeen = current->pulse();
    };
    SplashWindow splash(settings, options);
    current = &splash;
    watch.start(splash);
    splash.exec();

    EXPECT_TRUE(installerRan);
    EXPECT_TRUE(disabledWhileInstalling);
    EXPECT_TRUE(pictureShown);
    EXPECT_GE(pulseSeen, 12);
    EXPECT_FALSE(splash.progressTextVisible());
    ASSERT_GE(watch.progressTexts.size(), 2)
        << watch.progressTexts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(watch.progressTexts.first(), QStringLiteral("Rendering..."));
    int previous = -1;
    for (const QString& text : watch.progressTexts.mid(1)) {
        ASSERT_TRUE(text.startsWith(QStringLiteral("Rendering...\n\r"))) << text.toStdString();
        EXPECT_TRUE(text.endsWith(QStringLiteral(" percent complete."))) << text.toStdString();
        const int percent = text.mid(14).section(QLatin1Char(' '), 0, 0).toInt();
        EXPECT_GT(percent, previous) << "counts up";
        EXPECT_LE(percent, 99);
        previous = percent;
    }
    // The centre dot of the shown picture.
    EXPECT_EQ(splash.picture().pixel(60, 45) & 0xFFFFFFu, 0xFFFF00u);
}

// Counts the paintings of a window's parts.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

TEST(SplashWindow, GoesOnPaintingBehindTheOpenInstaller) {
    AppSettings settings;
    SplashOptions options;
    options.screenSize = QSize(40, 30);
    PaintCounter counter;
    int paintsWhileInstalling = 0;
    options.openInstaller = [&] {
        // The picture that has just come, and the pulsing title, reach the screen while the
        // installer's modal loop runs (at most 10 s).
        const int before = counter.paints;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (counter.paints < before + 3 && std::chrono::steady_clock::now() < deadline)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        paintsWhileInstalling = counter.paints - before;
    };
    SplashWindow splash(settings, options);
    for (QWidget* part : splash.findChildren<QWidget*>())
        part->installEventFilter(&counter);
    splash.exec();
    EXPECT_GE(paintsWhileInstalling, 3);
}

TEST(SplashWindow, EscapeOrEnterWhileRenderingClosesWithoutInstaller) {
    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
        AppSettings settings;
        settings.language = languageGerman;
        RenderGate gate;
        bool installerRan = false;
        SplashOptions options;
        options.screenSize = QSize(40, 30);
        options.afterColumn = gate.hook();
        options.openInstaller = [&] { installerRan = true; };
        SplashWindow splash(settings, options);
        QString textWhileRendering;
        QTimer::singleShot(0, &splash, [&] {
            ASSERT_TRUE(test::waitFor([&] { return gate.columns.load() > 0; }));
            QApplication::processEvents();
            textWhileRendering = splash.progressText();
            QApplication::postEvent(&splash, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
        });
        splash.exec();
        EXPECT_FALSE(installerRan);
        EXPECT_FALSE(splash.installerStarted());
        EXPECT_TRUE(textWhileRendering.startsWith(QString::fromUtf8("Übertragung...")));
        // The render thread finishes on the job it shares; nothing of the closed window is used.
        gate.open = true;
        EXPECT_TRUE(test::waitFor([&] { return gate.finished.load() == 40; }));
    }
}

TEST(SplashWindow, EachPreparationFailureShowsItsCodeAndTheInstallerStillOpens) {
    struct Case {
        std::set<int> failing;
        QStringList texts;
    };
    const auto text = [](int code) {
        return QStringLiteral("Non-fatal internal error code: %1\r\nSetup will continue").arg(code);
    };
    const Case cases[] = {
        {{0}, {text(0)}},
        {{1}, {text(1)}},
        {{2}, {text(2)}},
        {{420}, {text(420)}},
        {{0, 420}, {text(0), text(420)}},
    };
    for (const Case& c : cases) {
        AppSettings settings;
        std::atomic<int> rendered{0};
        bool installerRan = false;
        int pulseAtInstall = 0;
        SplashWindow* current = nullptr;
        SplashOptions options;
        options.screenSize = QSize(40, 30);
        options.failingSteps = c.failing;
        options.afterColumn = [&](int) { ++rendered; };
        options.openInstaller = [&] {
            installerRan = true;
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (current->pulse() < 8 && std::chrono::steady_clock::now() < deadline)
                QApplication::processEvents(QEventLoop::AllEvents, 5);
            pulseAtInstall = current->pulse();
        };
        test::ModalAnswerer answerer;
        answerer.answerMessageBoxes({QStringLiteral("OK")});
        SplashWindow splash(settings, options);
        current = &splash;
        splash.exec();
        EXPECT_EQ(answerer.texts(), c.texts);
        EXPECT_TRUE(installerRan);
        EXPECT_EQ(rendered.load(), 0) << "no render thread after a failed preparation";
        EXPECT_TRUE(splash.picture().isNull());
        EXPECT_GE(pulseAtInstall, 8) << "the title pulses over the plain background";
    }
}

// The installer window has no owner and opens over the full-screen splash. A splash in the
// window manager's "above" layer would cover it for good: the splash is disabled meanwhile, so
// the user could neither see the installer nor leave. Only the splash's place at the top of the
// normal stacking order is asked for.
TEST(SplashWindow, StaysInTheNormalLayerSoTheInstallerComesAboveIt) {
    AppSettings settings;
    SplashOptions options;
    options.screenSize = QSize(40, 30);
    bool askedAbove = true;
    SplashWindow* current = nullptr;
    // Looked at while the installer would be open, the splash shown full screen under it.
    options.openInstaller = [&] {
        askedAbove = current->windowFlags().testFlag(Qt::WindowStaysOnTopHint) ||
                     current->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint);
    };
    SplashWindow splash(settings, options);
    current = &splash;
    splash.exec();
    EXPECT_FALSE(askedAbove);
}

TEST(SplashWindow, GermanFailureText) {
    AppSettings settings;
    settings.language = languageGerman;
    SplashOptions options;
    options.screenSize = QSize(40, 30);
    options.failingSteps = {1};
    options.openInstaller = [] {};
    test::ModalAnswerer answerer;
    answerer.answerMessageBoxes({QStringLiteral("OK")});
    SplashWindow splash(settings, options);
    splash.exec();
    EXPECT_EQ(answerer.texts(),
              QStringList{QString::fromUtf8(
                  "Nichtfataler interner Störung Code: Einstellung 1\r\nfährt fort")});
}

} // namespace
} // namespace zavrin
