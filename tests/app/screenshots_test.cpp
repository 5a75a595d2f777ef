// The pictures of docs/: every window as a person sees it, whole, with the frame the window
// manager draws around it, in English and in German. Not part of the test runs; they need an X
// server with a window manager and ImageMagick's import, which scripts/screenshots.sh provides:
//   <test> -platform xcb --gtest_also_run_disabled_tests --gtest_filter='Screenshots.*'
// The pictures go to the folder in ZAVRIN_SCREENSHOT_DIR (default: docs of the source tree).
// Each picture's window must reach the window manager with exactly its own title.
#include "app/main_window_fixture.h"
#include "app/main_window_menus.h"
#include "app/session_window.h"
#include "dialogs/filter_options_dialog.h"
#include "dialogs/language_dialog.h"
#include "dialogs/logging_settings_dialog.h"
#include "dialogs/misc_settings_dialog.h"
#include "dialogs/operation_options_dialog.h"
#include "gui_support/font_size.h"
#include "gui_support/modal_answerer.h"
#include "info/about_dialog.h"
#include "info/agreement_dialog.h"
#include "info/help_dialog.h"
#include "info/splash_window.h"
#include "platform/socket_address.h"
#include "setup/installer_window.h"
#include "setup/setup_test_support.h"
#include "support/engine_support.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QWindow>

namespace zavrin::test {
namespace {

// A language and the desktop font the pictures are taken at: the platform's, or a bigger one
// (13 pt), with which German has the longest captions.
struct Language {
    UiLanguage language;
    const char* suffix;
    int pointSize = 0; // 0: the platform's font
};
constexpr int biggerPointSize = 13;
constexpr Language languages[] = {
    {languageEnglish, "en"}, {languageGerman, "de"}, {languageGerman, "de", biggerPointSize}};

// The font of the language's pictures while it lives.
class PictureFont {
public:
    explicit PictureFont(const Language& language) {
        if (language.pointSize > 0)
            m_font.emplace(language.pointSize);
    }

private:
    std::optional<ApplicationFontSize> m_font;
};

QString outputFolder() {
    if (const char* folder = std::getenv("ZAVRIN_SCREENSHOT_DIR"))
        return QString::fromUtf8(folder);
    // The docs folder beside the source tree's tests folder.
    QDir folder(QString::fromUtf8(ZAVRIN_TESTS_DIR));
    folder.cdUp();
    return folder.absoluteFilePath(QStringLiteral("docs"));
}

QString picturePath(const char* name, const Language& language) {
    const QString font = language.pointSize > 0 ? QStringLiteral("-big-font") : QString();
    return outputFolder() +
           QStringLiteral("/%1%2.%3.png")
               .arg(QString::fromUtf8(name), font, QString::fromUtf8(language.suffix));
}

// What a program prints, or an empty text when it cannot run.
QString outputOf(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The title the window manager was given, as xprop prints it: _NET_WM_NAME(UTF8_STRING) = "…".
QString windowManagerTitle(const QWidget& window) {
    const QString line =
        outputOf(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window.winId()),
                                           QStringLiteral("_NET_WM_NAME")});
    const qsizetype quote = line.indexOf(QLatin1Char('"'));
    return quote < 0 ? QString() : line.mid(quote + 1).chopped(1);
}

class Screenshots : public MainWindowTest {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X server (-platform xcb), see scripts/screenshots.sh";
    }

    // Shows the window where the window manager puts it, waits until it is framed and painted,
    // and writes it with its frame.
    void takeFramed(QWidget& window, const char* name, const Language& language) {
        const auto framed = [&] {
            return window.windowHandle() && window.windowHandle()->isExposed() &&
                   window.frameGeometry() != window.geometry();
        };
        // Now and then, on a busy machine, Qt asks for the frame before the manager has put
        // one around the window and never hears of it; showing it again asks anew.
        for (int attempt = 0; attempt < 5 && !framed(); ++attempt) {
            if (attempt > 0) {
                window.hide();
                processEventsFor(300);
            }
            window.show();
            window.raise();
            window.activateWindow();
            processEventsUntil(framed, 5000);
        }
        ASSERT_TRUE(framed()) << name << ": no window manager framed the window";
        processEventsFor(700);
        EXPECT_EQ(windowManagerTitle(window).toStdString(), window.windowTitle().toStdString())
            << name;
        const QString path = picturePath(name, language);
        const int result = QProcess::execute(
            QStringLiteral("import"), {QStringLiteral("-window"), QString::number(window.winId()),
                                       QStringLiteral("-frame"), path});
        EXPECT_EQ(result, 0) << path.toStdString();
        window.hide();
        processEventsFor(200);
    }

    // A whole-screen window has no frame: the screen is the picture.
    void takeScreen(const char* name, const Language& language) {
        const QString path = picturePath(name, language);
        const int result = QProcess::execute(
            QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
        EXPECT_EQ(result, 0) << path.toStdString();
    }

    void mainWindowWithTraffic(const Language& language, const char* name);

    static void prepare(AppSettings& shown, const Language& language) {
        shown.language = language.language;
        applyDefaultSettings(shown);
        shown.trayQuestionShown = true;
    }
};

// The main window at the size a first run opens it with, relaying a little traffic.
void Screenshots::mainWindowWithTraffic(const Language& language, const char* name) {
    SCOPED_TRACE(language.suffix);
    settings.language = language.language;
    applyDefaultSettings(settings);
    settings.trayQuestionShown = true;
    settings.operations.clear();
    EchoServer remote;
    const uint16_t webPort = unusedTcpPort();
    store({{protocolUdp, 0, 5353, "", 53, false, false},
           {protocolTcp, 0, 2222, "build.example.net", 22, false, false},
           {protocolTcp, loopback(), webPort, "127.0.0.1", remote.port(), false, false}});
    open();
    list().selectRow(0);
    window->button(commandStart)->click();
    ASSERT_TRUE(
        processEventsUntil([&] { return !window->panelInputs().rateResetRequested.load(); }));

    // A few seconds of steady traffic through the running operation, on loopback.
    std::atomic<bool> sending{true};
    std::thread client([&] {
        Socket connection = connectTcp(webPort);
        if (!connection.valid())
            return;
        setReceiveTimeout(connection, std::chrono::seconds(5));
        const std::string block(24 * 1024, 'x');
        while (sending.load()) {
            if (!sendAll(connection, block.data(), block.size()))
                break;
            if (receiveExactly(connection, block.size()).size() != block.size())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    window->show();
    processEventsFor(4000);
    takeFramed(*window, name, language);
    sending.store(false);
    client.join();
    window->button(commandStop)->click();
    window.reset();
}

TEST_F(Screenshots, DISABLED_MainWindowWithTraffic) {
    for (const Language& language : languages) {
        const PictureFont font(language);
        mainWindowWithTraffic(language, "main-window");
    }
}

TEST_F(Screenshots, DISABLED_SessionWindowWithTraffic) {
    for (const Language& language : languages) {
        SCOPED_TRACE(language.suffix);
        const PictureFont font(language);
        settings.language = language.language;
        applyDefaultSettings(settings);
        settings.trayQuestionShown = true;
        settings.operations.clear();
        uint16_t remotePort = 0;
        Socket remoteListener = listenTcp(&remotePort);
        const uint16_t port = unusedTcpPort();
        store({{protocolTcp, loopback(), port, "127.0.0.1", remotePort, false, false}});
        ForwardingOperation& stored = *settings.operations.back();
        stored.maxSessions = 4;
        stored.applyFilters = true;
        stored.blockList = FilterList{{{ipv4(127, 0, 0, 66), ipv4(127, 0, 0, 66)}}};
        open();
        list().selectRow(0);
        window->button(commandStart)->click();

        // Four sessions from several loopback addresses, each with its own pace.
        const auto connectFrom = [port](uint8_t lastOctet) {
            Socket socket = Socket::tcp();
            if (!socket.bind({ipv4(127, 0, 0, lastOctet), 0}).ok() ||
                !socket.connect({loopback(), port}).ok())
                return Socket();
            setReceiveTimeout(socket, std::chrono::seconds(5));
            return socket;
        };
        std::vector<SessionEnds> sessions;
        for (const uint8_t lastOctet : {1, 2, 7, 12}) {
            SessionEnds ends;
            ends.connector = connectFrom(lastOctet);
            ends.remote = acceptWithin(remoteListener);
            setReceiveTimeout(ends.remote, std::chrono::seconds(5));
            ASSERT_TRUE(ends.connector.valid() && ends.remote.valid());
            sessions.push_back(std::move(ends));
        }
        // Refused: two beyond the session limit, one blocked by the filter.
        for (int i = 0; i < 2; ++i) {
            Socket refused = connectTcp(port);
            EXPECT_TRUE(peerClosed(refused));
        }
        Socket blocked = connectFrom(66);
        EXPECT_TRUE(peerClosed(blocked));

        std::atomic<bool> sending{true};
        std::vector<std::thread> traffic;
        const std::pair<size_t, size_t> blocks[] = {
            {16 * 1024, 2 * 1024}, {512, 48 * 1024}, {4 * 1024, 4 * 1024}, {100, 300}};
        for (size_t i = 0; i < sessions.size(); ++i)
            traffic.emplace_back([&, i] {
                const SessionEnds& ends = sessions[i];
                const std::string up(blocks[i].first, 'u');
                const std::string down(blocks[i].second, 'd');
                while (sending.load()) {
                    if (!sendAll(ends.connector, up.data(), up.size()) ||
                        receiveExactly(ends.remote, up.size()).size() != up.size() ||
                        !sendAll(ends.remote, down.data(), down.size()) ||
                        receiveExactly(ends.connector, down.size()).size() != down.size())
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(40));
                }
            });

        window->show();
        window->runCommand(commandSessions);
        SessionWindow* shown = window->sessionWindows().windowOf(window->operations().recordAt(0));
        ASSERT_NE(shown, nullptr);
        processEventsFor(4000);
        shown->sessionList()->selectRow(1);
        takeFramed(*shown, "session-window", language);
        sending.store(false);
        for (std::thread& thread : traffic)
            thread.join();
        window.reset();
        settings.operations.clear();
    }
}

TEST_F(Screenshots, DISABLED_ConfigurationDialogs) {
    for (const Language& language : languages) {
        SCOPED_TRACE(language.suffix);
        const PictureFont font(language);
        AppSettings shown;
        prepare(shown, language);
        shown.newLocalPort = 8080;
        shown.newRemotePort = 80;
        shown.newRemoteHost = "www.example.com";
        {
            ForwardingOperation operation;
            dialogs::OperationOptionsDialog dialog(
                shown, dialogs::OperationOptionsDialog::Mode::New, operation, operation);
            takeFramed(dialog, "dialog-operation-options", language);
        }
        {
            const FilterList allow{{{ipv4(10, 0, 0, 1), ipv4(10, 0, 0, 255)},
                                    {ipv4(192, 168, 1, 1), ipv4(192, 168, 1, 99)}}};
            const FilterList block{{{ipv4(10, 0, 0, 13), ipv4(10, 0, 0, 13)}}};
            shown.resolverText = "localhost";
            dialogs::FilterOptionsDialog dialog(shown, allow, block, true);
            takeFramed(dialog, "dialog-filter-options", language);
        }
        {
            dialogs::MiscSettingsDialog dialog(shown, nullptr);
            takeFramed(dialog, "dialog-misc-settings", language);
        }
        {
            shown.logging.logFilePath = "/var/log/zavrin/connections.txt";
            dialogs::LoggingSettingsDialog dialog(shown);
            dialog.enableBox()->click();
            takeFramed(dialog, "dialog-logging-settings", language);
        }
        {
            UiLanguage chosen = language.language;
            LanguageDialog dialog(chosen);
            takeFramed(dialog, "dialog-language", language);
            // Its caption offers moving alone: no close or other button that would do nothing.
            EXPECT_TRUE(outputOf(QStringLiteral("xprop"),
                                 {QStringLiteral("-id"), QString::number(dialog.winId()),
                                  QStringLiteral("_MOTIF_WM_HINTS")})
                            .endsWith(QStringLiteral("= 0x3, 0x4, 0xa, 0x0, 0x0")));
        }
        {
            // What the "?" beside the session limit shows.
            ForwardingOperation operation;
            dialogs::OperationOptionsDialog options(
                shown, dialogs::OperationOptionsDialog::Mode::New, operation, operation);
            QWidget* message = nullptr;
            ModalAnswerer answerer;
            answerer.onNextModal([&](QWidget* opened) {
                message = opened;
                takeFramed(*opened, "dialog-text-message", language);
                opened->close();
            });
            options.sessionsHelpButton()->click();
            EXPECT_NE(message, nullptr);
        }
    }
}

TEST_F(Screenshots, DISABLED_InformationWindows) {
    for (const Language& language : languages) {
        SCOPED_TRACE(language.suffix);
        const PictureFont font(language);
        AppSettings shown;
        prepare(shown, language);
        RecordingLauncher launcher;
        {
            AboutDialog dialog(shown, launcher, {});
            takeFramed(dialog, "about", language);
        }
        {
            HelpDialog dialog(shown);
            takeFramed(dialog, "help", language);
        }
        {
            AgreementDialog dialog(shown);
            takeFramed(dialog, "agreement", language);
        }
    }
}

TEST_F(Screenshots, DISABLED_InstallationWindows) {
    for (const Language& language : languages) {
        SCOPED_TRACE(language.suffix);
        const PictureFont font(language);
        AppSettings shown;
        prepare(shown, language);
        SetupWorld world;
        // The folder a person installing as themselves is offered.
        world.environment.folders.programFiles = "/home/user/.local/opt";
        {
            InstallerWindow window(shown, world.environment);
            takeFramed(window, "installer", language);
        }
        // The splash covers the screen; its picture is taken once rendered, when it would open
        // the installer over itself.
        SplashOptions options;
        SplashWindow* current = nullptr;
        options.openInstaller = [&] {
            processEventsUntil([&] { return current->pulse() >= 120; });
            processEventsFor(300);
            takeScreen("splash", language);
        };
        SplashWindow splash(shown, options);
        current = &splash;
        splash.exec();
    }
}

} // namespace
} // namespace zavrin::test
