// The whole installation road once: a fresh key store, the program started, Yes to the install
// question, the agreement read and accepted, the splash, the installer into a temporary
// folder, the installed copy started (and running without a question), then uninstalled.
#include "app/app_startup.h"
#include "info/agreement_dialog.h"
#include "info/splash_window.h"
#include "platform/key_store.h"
#include "setup/install_action.h"
#include "setup/installer_window.h"
#include "setup/uninstaller_window.h"
#include "storage/app_settings.h"
#include "storage/settings_file.h"
#include "storage/settings_test_support.h"
#include "support/child_process.h"
#include "support/echo_server.h"
#include "support/test_support.h"

#include <atomic>
#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

using namespace std::chrono_literals;

const std::string productKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvernstack\\ZAVRIN";

// Acts on each window as a person would: Yes to the install question, OK to notices, reads the
// agreement to its end and accepts, lets the splash be, fills in and runs the installer, presses
// the uninstaller's button.
class Person {
public:
    explicit Person(std::string installFolder) : m_installFolder(std::move(installFolder)) {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { look(); });
        m_timer.start();
    }

    QStringList seen;
    QStringList boxTexts;

private:
    void look() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal->property("handledByPerson").toBool())
            return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            done(modal, QStringLiteral("box"));
            boxTexts << box->text();
            const bool question =
                box->text().startsWith(QStringLiteral("Would you like to install"));
            for (QAbstractButton* button : box->buttons())
                if (box->buttonRole(button) ==
                    (question ? QMessageBox::YesRole : QMessageBox::AcceptRole)) {
                    later(button);
                    return;
                }
            box->reject();
        } else if (auto* agreement = qobject_cast<AgreementDialog*>(modal)) {
            QScrollBar* bar = agreement->textBox()->verticalScrollBar();
            bar->setValue(bar->maximum());
            if (agreement->acceptButton()->isEnabled()) {
                done(modal, QStringLiteral("agreement"));
                later(agreement->acceptButton());
            }
        } else if (qobject_cast<SplashWindow*>(modal)) {
            if (!seen.contains(QStringLiteral("splash")))
                seen << QStringLiteral("splash");
        } else if (auto* installer = qobject_cast<InstallerWindow*>(modal)) {
            done(modal, QStringLiteral("installer"));
            installer->directoryField()->setText(QString::fromStdString(m_installFolder));
            installer->serviceBox()->setChecked(true);
            later(installer->installButton());
        } else if (auto* uninstaller = qobject_cast<UninstallerWindow*>(modal)) {
            done(modal, QStringLiteral("uninstaller"));
            later(uninstaller->removeButton());
        }
    }

    // A click that opens a window runs that window's loop; from this timer's own tick it would
    // keep the timer from ticking again, so the click comes once the tick has returned.
    static void later(QAbstractButton* button) {
        QTimer::singleShot(0, button, [button] { button->click(); });
    }

    void done(QWidget* modal, const QString& what) {
        modal->setProperty("handledByPerson", true);
        seen << what;
    }

    std::string m_installFolder;
    QTimer m_timer;
};

// Starts what the installer asks for as the shell would, but as a child this test owns.
class ChildLauncher final : public ProgramLauncher {
public:
    ChildLauncher(test::ChildWorld& world) : m_world(world) {}
    int shellExecute(const LaunchRequest& request) override {
        requests.push_back(request);
        SpawnPlan plan = planLaunch(request);
        m_world.handOver();
        child = std::make_unique<test::ChildProcess>(
            plan.arguments, m_world.environment({"QT_QPA_PLATFORM=offscreen"}),
            m_world.file("installed copy.txt"));
        return launchSucceeded;
    }
    std::vector<LaunchRequest> requests;
    std::unique_ptr<test::ChildProcess> child;

private:
    test::ChildWorld& m_world;
};

bool forwards(uint16_t port) {
    return test::echoesThrough(port, "ping through the installed copy");
}

TEST(InstallEndToEnd, FreshStartInstallsRunsTheCopyAndUninstalls) {
    test::ChildWorld world;
    test::EchoServer echo;
    const uint16_t port = test::unusedTcpPort();

    // The downloaded program with its settings: one operation that was running, restarted
    // without a question.
    ::mkdir(world.file("download").c_str(), 0755);
    const std::string downloaded = world.file("download/zavrin");
    test::copyFile(ZAVRIN_EXECUTABLE, downloaded);
    {
        AppSettings settings;
        applyDefaultSettings(settings);
        settings.restartPolicy = 0;
        auto operation = std::make_unique<ForwardingOperation>();
        operation->protocol = protocolTcp;
        operation->localInterfaceText = "127.0.0.1";
        operation->localAddress = test::loopback();
        operation->localPort = port;
        operation->remoteHost = "127.0.0.1";
        operation->remotePort = echo.port();
        operation->storedRunning = true;
        settings.operations.push_back(std::move(operation));
        settings.operationCount = 1;
        ASSERT_TRUE(saveSettings(settings, downloaded + ".QKX"));
    }

    const std::string keyStoreRoot = world.file("keystore");
    KeyStore keyStore(keyStoreRoot);
    std::vector<std::vector<std::string>> systemctl;
    ServiceManager services({world.file("units"), ServiceManager::Scope::User,
                             [&](const std::vector<std::string>& arguments) {
                                 systemctl.push_back(arguments);
                                 return 0;
                             }});
    ChildLauncher launcher(world);
    std::vector<int> setupEnded;
    SetupEnvironment setup;
    setup.keyStore = &keyStore;
    setup.folders = SpecialFolders::under(world.file("folders"));
    setup.services = &services;
    setup.launcher = &launcher;
    setup.systemVersion = [] { return std::optional<SystemVersion>({platformWin32Nt, 10, 0}); };
    setup.executablePath = [downloaded] { return downloaded; };
    setup.temporaryFolder = world.file("tmp");
    setup.endProcess = [&](int code) { setupEnded.push_back(code); };
    setup.afterServiceStop = 0ms;
    setup.afterServiceRemoval = 0ms;

    StartupWindows windows;
    windows.renderingSplash = [&setup](AppSettings& settings) {
        SplashOptions options;
        options.openInstaller = [&] { runInstaller(settings, setup); };
        SplashWindow splash(settings, std::move(options));
        splash.exec();
    };
    windows.installer = [&setup](AppSettings& settings) { runInstaller(settings, setup); };
    windows.uninstaller = [&setup](AppSettings& settings) { runUninstaller(settings, setup); };
    bool mainWindowOpened = false;
    windows.mainWindow = [&](AppSettings&, RunMode, StartMinimized, ProcessFlags&) {
        mainWindowOpened = true;
    };

    const std::string folder = world.file("Program Files/Halvernstack ZAVRIN 1.0");
    const std::string installed = folder + "/HalvernstackZAVRINv1.0";
    test::ScriptedLoadUi loadUi;
    {
        ProcessFlags flags;
        StartupEnvironment start(flags);
        start.commandLine = std::string();
        start.settingsPath = downloaded + ".QKX";
        start.keyStoreRoot = keyStoreRoot;
        start.executablePath = [downloaded] { return downloaded; };
        start.launcher = &launcher;
        start.systemVersion = setup.systemVersion;
        start.startSockets = [] { return true; };
        std::vector<int> ended;
        start.endProcess = [&](int code) { ended.push_back(code); };
        start.loadUi = &loadUi;

        Person person(folder);
        const StartupResult result = appStartup(RunMode::Desktop, start, windows);
        EXPECT_EQ(result.path, StartupPath::Installation);
        EXPECT_TRUE(flags.AppExitFlag.load()) << "the installation road ends the run";
        EXPECT_TRUE(ended.empty());
        EXPECT_FALSE(mainWindowOpened);
        EXPECT_EQ(person.seen, (QStringList{QStringLiteral("box"), QStringLiteral("agreement"),
                                            QStringLiteral("splash"), QStringLiteral("installer"),
                                            QStringLiteral("box")}));
        ASSERT_EQ(person.boxTexts.size(), 2);
        EXPECT_EQ(person.boxTexts[1],
                  QStringLiteral("Installation of Halvernstack ZAVRIN 1.0 is now complete."));
    }
    EXPECT_EQ(loadUi.steps.size(), 0u);

    // What the installation left.
    EXPECT_EQ(test::readFile(installed), test::readFile(downloaded));
    EXPECT_EQ(keyStore.value(productKey, "1.0EXENameAndPath"), installed);
    EXPECT_EQ(keyStore.open(uninstallKeyName()).status, KeyStore::OpenStatus::Opened);
    EXPECT_TRUE(test::fileExists(setup.folders.desktop + "/Halvernstack ZAVRIN 1.0.desktop"));
    EXPECT_TRUE(test::fileExists(setup.folders.programs + "/Halvernstack ZAVRIN 1.0.desktop"));
    EXPECT_TRUE(test::fileExists(services.unitPath()));
    EXPECT_TRUE(test::fileExists(installed + ".QKX"));

    // The installed copy runs with the settings it was given and asks nothing: its operation is
    // back at work.
    ASSERT_EQ(launcher.requests.size(), 1u);
    EXPECT_EQ(launcher.requests[0].parameters, " NoInstall");
    ASSERT_TRUE(launcher.child);
    EXPECT_TRUE(test::waitFor([&] { return forwards(port); }, 30s))
        << test::readFile(world.file("installed copy.txt"));
    ::kill(launcher.child->pid(), SIGTERM);
    EXPECT_TRUE(launcher.child->waitForExit(30s).has_value());

    // Then the uninstaller of the installed copy.
    SystemLauncher shell;
    setup.launcher = &shell;
    setup.executablePath = [installed] { return installed; };
    {
        ProcessFlags flags;
        StartupEnvironment start(flags);
        start.commandLine = std::string("-UnInstall");
        start.settingsPath = installed + ".QKX";
        start.keyStoreRoot = keyStoreRoot;
        start.executablePath = [installed] { return installed; };
        start.launcher = &shell;
        start.systemVersion = setup.systemVersion;
        start.startSockets = [] { return true; };
        start.endProcess = [](int) {};
        start.loadUi = &loadUi;
        Person person(folder);
        const StartupResult result = appStartup(RunMode::Desktop, start, windows);
        EXPECT_EQ(result.path, StartupPath::Uninstaller);
        EXPECT_EQ(person.seen, QStringList{QStringLiteral("uninstaller")});
    }
    EXPECT_EQ(setupEnded, std::vector<int>{0});
    EXPECT_EQ(keyStore.open(uninstallKeyName()).status, KeyStore::OpenStatus::NotFound);
    EXPECT_EQ(keyStore.value(productKey, "1.0EXENameAndPath"), installed)
        << "the product key stays";
    EXPECT_FALSE(test::fileExists(services.unitPath()));
    EXPECT_FALSE(test::fileExists(setup.folders.desktop + "/Halvernstack ZAVRIN 1.0.desktop"));
    EXPECT_FALSE(test::fileExists(setup.folders.programs + "/Halvernstack ZAVRIN 1.0.desktop"));
    EXPECT_TRUE(test::waitFor([&] { return !test::fileExists(folder); }))
        << "the script removes the program, its settings and the folder";
    EXPECT_TRUE(test::waitFor(
        [&] { return !test::fileExists(world.file("tmp/Halvernstack ZAVRIN1.0.sh")); }));
    EXPECT_TRUE(test::fileExists(downloaded));
}

} // namespace
} // namespace zavrin
