#include "app/settings_load_ui.h"
#include "app/startup_texts.h"
#include "platform/program_launcher.h"
#include "setup/install_action.h"
#include "startup_support.h"

#include <sys/stat.h>

#include <QFile>
#include <QLibraryInfo>
#include <QMessageBox>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

using startup_texts::Message;
using test::ModalAnswerer;
using test::StartupFixture;

QString shown(const std::string& text) {
    return boxText(text.c_str());
}
QString shown(Message message, UiLanguage language) {
    return boxText(startup_texts::text(message, language));
}

int32_t storedLanguage(const std::string& path) {
    const std::string bytes = test::readFile(path);
    if (bytes.size() < 68)
        return -1;
    return static_cast<int32_t>(static_cast<uint8_t>(bytes[64]) |
                                static_cast<uint8_t>(bytes[65]) << 8 |
                                static_cast<uint8_t>(bytes[66]) << 16 |
                                static_cast<uint32_t>(static_cast<uint8_t>(bytes[67])) << 24);
}

// --- The command line -------------------------------------------------------------------------

TEST(StartupCommandLine, NoInstallRunsAtOnceWithoutKeyStoreOrAgreement) {
    StartupFixture f;
    f.writeSettings(languageEnglish, false);
    // An installed copy elsewhere would ask a question if the key store were read.
    f.installAt("/opt/elsewhere/HalvernstackZAVRINv1.0");
    ModalAnswerer answerer;
    answerer.answerMessageBoxes({QStringLiteral("Cancel")});
    bool agreementShown = false;
    f.windows.agreement = [&](AppSettings&) { return agreementShown = true; };

    const StartupResult result = f.start("-NoInstall");
    EXPECT_EQ(result.path, StartupPath::MainWindow);
    EXPECT_FALSE(result.exitCode.has_value());
    EXPECT_EQ(answerer.boxesSeen(), 0);
    EXPECT_FALSE(agreementShown);
    EXPECT_EQ(f.mainWindowRuns, 1);
    EXPECT_TRUE(f.flags.AppExitFlag.load());
}

TEST(StartupCommandLine, BothLanguagesRunInGermanAndSaveItBeforeTheMainWindow) {
    StartupFixture f;
    f.writeSettings(languageEnglish, false);
    int32_t languageOnDisk = -1;
    f.windows.mainWindow = [&](AppSettings& settings, RunMode, StartMinimized, ProcessFlags&) {
        ++f.mainWindowRuns;
        f.mainWindowLanguage = settings.language;
        languageOnDisk = storedLanguage(f.settingsPath());
    };
    const StartupResult result = f.start("noinstall english deutsch");
    EXPECT_EQ(result.path, StartupPath::MainWindow);
    EXPECT_EQ(f.mainWindowLanguage, languageGerman);
    EXPECT_EQ(languageOnDisk, languageGerman);
}

TEST(StartupCommandLine, MessagesOfTheCommandLineAndWhatTheyLeave) {
    struct Case {
        const char* commandLine;
        StartupPath path;
        QString text;
        // A language on the command line answers the question itself.
        int languageQuestions = 1;
    };
    const Case cases[] = {
        {"help uninstall", StartupPath::Usage, shown(Message::Usage, languageEnglish)},
        {"-?", StartupPath::Usage, shown(Message::Usage, languageEnglish)},
        {"-deutsch -HELP", StartupPath::Usage, shown(Message::Usage, languageGerman), 0},
        {"notes.txt", StartupPath::Hint, shown(Message::Hint, languageEnglish)},
        {"notes.txt -Deutsch-x", StartupPath::MainWindow, {}}, // a known option, nothing else
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine);
        StartupFixture f;
        test::ScriptedLoadUi ui;
        f.environment.loadUi = &ui;
        bool uninstallerOpened = false;
        f.windows.uninstaller = [&](AppSettings&) { uninstallerOpened = true; };
        ModalAnswerer answerer;
        answerer.answerMessageBoxes({QStringLiteral("OK"), QStringLiteral("Cancel")});

        const StartupResult result = f.start(c.commandLine);
        if (c.path == StartupPath::MainWindow) {
            // No product key: the first-install question, cancelled.
            EXPECT_EQ(result.path, StartupPath::Cancelled);
            continue;
        }
        EXPECT_EQ(result.path, c.path);
        ASSERT_EQ(answerer.boxesSeen(), 1);
        EXPECT_EQ(answerer.texts()[0], c.text);
        EXPECT_EQ(answerer.titles()[0], QStringLiteral("Halvernstack ZAVRIN"));
        EXPECT_FALSE(uninstallerOpened);
        EXPECT_EQ(f.mainWindowRuns, 0);
        EXPECT_FALSE(result.exitCode.has_value());
        EXPECT_TRUE(f.flags.AppExitFlag.load());
        // Nothing is written on these roads.
        EXPECT_FALSE(test::fileExists(f.settingsPath()));
        EXPECT_FALSE(test::fileExists(f.dir.file("keys")));
        EXPECT_EQ(ui.languageQuestions, c.languageQuestions);
    }
}

TEST(StartupCommandLine, UninstallOpensTheUninstallerEvenWithoutSockets) {
    StartupFixture f;
    f.writeSettings(languageEnglish, false);
    int uninstallerRuns = 0;
    f.windows.uninstaller = [&](AppSettings&) { ++uninstallerRuns; };
    f.environment.startSockets = [] { return false; };
    ModalAnswerer answerer;
    answerer.answerMessageBoxes({QStringLiteral("Cancel")});
    const StartupResult result = f.start("-uninstall");
    EXPECT_EQ(result.path, StartupPath::Uninstaller);
    EXPECT_EQ(uninstallerRuns, 1);
    EXPECT_EQ(answerer.boxesSeen(), 0);
    EXPECT_TRUE(f.flags.AppExitFlag.load());
}

TEST(StartupCommandLine, ServiceModeEndsTheRunWithoutTheExitFlag) {
    StartupFixture f;
    f.writeSettings(languageEnglish, true);
    bool serviceModeSeen = false;
    f.windows.mainWindow = [&](AppSettings&, RunMode mode, StartMinimized, ProcessFlags&) {
        serviceModeSeen = mode == RunMode::Service;
    };
    const StartupResult result = f.start("-Service -noinstall", RunMode::Service);
    EXPECT_EQ(result.path, StartupPath::MainWindow);
    EXPECT_TRUE(serviceModeSeen);
    EXPECT_FALSE(f.flags.AppExitFlag.load());
}

// A service has nobody to answer an install question: whether or not the key store names this
// copy, it runs the main window at once.
TEST(StartupCommandLine, ServiceModeAsksNoInstallQuestion) {
    for (const char* installed : {"", "/elsewhere/HalvernstackZAVRINv1.0"}) {
        SCOPED_TRACE(installed);
        StartupFixture f;
        f.writeSettings(languageEnglish, false);
        if (*installed)
            f.installAt(installed);
        ModalAnswerer answerer;
        answerer.answerMessageBoxes({QStringLiteral("Cancel")});
        bool agreementShown = false;
        f.windows.agreement = [&](AppSettings&) { return agreementShown = true; };
        const StartupResult result = f.start("-Service", RunMode::Service);
        EXPECT_EQ(result.path, StartupPath::MainWindow);
        EXPECT_EQ(f.mainWindowRuns, 1);
        EXPECT_EQ(answerer.boxesSeen(), 0);
        EXPECT_FALSE(agreementShown);
        EXPECT_TRUE(f.launcher.requests.empty());
        EXPECT_TRUE(f.exitCodes.empty());
    }
}

TEST(StartupCommandLine, StartMinimizedReachesTheMainWindow) {
    StartupFixture f;
    f.writeSettings(languageEnglish, false);
    f.start("-noinstall -START_MINIMIZED");
    EXPECT_TRUE(f.mainWindowStartMinimized);
}

// --- First start and the agreement --------------------------------------------------------------

TEST(StartupFirstRun, LanguageChooserComesFirstThenTheFirstInstallQuestion) {
    StartupFixture f; // no settings file, no product key
    ModalAnswerer answerer;
    bool languageAsked = false;
    answerer.onNextModal([&](QWidget* modal) {
        languageAsked =
            modal->objectName() == QStringLiteral("languageDialog") && answerer.boxesSeen() == 0;
        modal->findChild<QPushButton*>(QStringLiteral("germanButton"))->click();
    });
    answerer.answerMessageBoxes({QStringLiteral("Cancel")});
    const StartupResult result = f.start("");
    EXPECT_TRUE(languageAsked);
    EXPECT_EQ(result.path, StartupPath::Cancelled);
    EXPECT_EQ(result.exitCode, 0);
    ASSERT_EQ(f.exitCodes, std::vector<int>{0});
    ASSERT_EQ(answerer.boxesSeen(), 1);
    EXPECT_EQ(answerer.texts()[0], shown(startup_texts::firstInstallQuestion(languageGerman)));
    EXPECT_EQ(f.mainWindowRuns, 0);
}

TEST(StartupFirstRun, NoShowsTheAgreementOnceAndLaterStartsRunAtOnce) {
    StartupFixture f;
    f.writeSettings(languageEnglish, false);
    {
        ModalAnswerer answerer;
        answerer.answerMessageBoxes({QStringLiteral("No")});
        answerer.onNextModal(test::acceptAgreement);
        const StartupResult result = f.start("");
        EXPECT_EQ(result.path, StartupPath::MainWindow);
        EXPECT_EQ(answerer.boxesSeen(), 1);
        EXPECT_EQ(f.mainWindowRuns, 1);
        AppSettings stored;
        f.loadStored(stored);
        EXPECT_TRUE(stored.agreementAccepted);
    }
    {
        ModalAnswerer answerer;
        answerer.answerMessageBoxes({QStringLiteral("No")});
        int agreements = 0;
        f.windows.agreement = [&](AppSettings&) { return ++agreements, false; };
        const StartupResult result = f.start("");
        EXPECT_EQ(result.path, StartupPath::MainWindow);
        EXPECT_EQ(agreements, 0);
        EXPECT_EQ(f.mainWindowRuns, 2);
    }
}

TEST(StartupFirstRun, DecliningTheAgreementEndsTheProcessWithZero) {
    StartupFixture f;
    f.writeSettings(languageEnglish, false);
    ModalAnswerer answerer;
    answerer.answerMessageBoxes({QStringLiteral("No")});
    answerer.onNextModal(test::declineAgreement);
    const StartupResult result = f.start("");
    EXPECT_EQ(result.path, StartupPath::AgreementDeclined);
    EXPECT_EQ(f.exitCodes, std::vector<int>{0});
    EXPECT_EQ(f.mainWindowRuns, 0);
    AppSettings stored;
    f.loadStored(stored);
    EXPECT_FALSE(stored.agreementAccepted);
}

TEST(StartupInstall, YesAlwaysShowsTheAgreementThenTheWindowOfTheSystemVersion) {
    struct Case {
        const char* name;
        std::optional<SystemVersion> version;
        bool acceptAgreement;
        int installerRuns;
        int splashRuns;
    };
    const Case cases[] = {
        {"modern system: splash", SystemVersion{platformWin32Nt, 10, 0}, true, 0, 1},
        {"old system: installer", SystemVersion{platformWin32Nt, 4, 0}, true, 1, 0},
        {"version unreadable", std::nullopt, true, 0, 0},
        {"agreement declined", SystemVersion{platformWin32Nt, 10, 0}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartupFixture f;
        f.writeSettings(languageEnglish, true); // accepted before: asked again all the same
        f.environment.systemVersion = [&c] { return c.version; };
        int agreements = 0, installerRuns = 0, splashRuns = 0;
        f.windows.agreement = [&](AppSettings&) { return ++agreements, c.acceptAgreement; };
        f.windows.installer = [&](AppSettings&) { ++installerRuns; };
        f.windows.renderingSplash = [&](AppSettings&) { ++splashRuns; };
        ModalAnswerer answerer;
        answerer.answerMessageBoxes({QStringLiteral("Yes")});
        const StartupResult result = f.start("");
        EXPECT_EQ(result.path, StartupPath::Installation);
        EXPECT_FALSE(result.exitCode.has_value());
        EXPECT_TRUE(f.flags.AppExitFlag.load());
        EXPECT_EQ(agreements, 1);
        EXPECT_EQ(installerRuns, c.installerRuns);
        EXPECT_EQ(splashRuns, c.splashRuns);
        EXPECT_EQ(f.mainWindowRuns, 0);
    }
}

// --- An installed copy --------------------------------------------------------------------------

TEST(StartupInstalled, TheInstalledCopyItselfAsksNothing) {
    StartupFixture f;
    f.writeSettings(languageEnglish, false);
    QString upper = QString::fromStdString(f.ownPath()).toUpper();
    f.installAt(upper.toStdString());
    ModalAnswerer answerer;
    answerer.answerMessageBoxes({QStringLiteral("Cancel")});
    bool agreementShown = false;
    f.windows.agreement = [&](AppSettings&) { return agreementShown = true; };
    const StartupResult result = f.start("");
    EXPECT_EQ(result.path, StartupPath::MainWindow);
    EXPECT_EQ(answerer.boxesSeen(), 0);
    EXPECT_FALSE(agreementShown);
}

TEST(StartupInstalled, AnotherCopyHandsOverToTheInstalledOneWithNoInstall) {
    StartupFixture f;
    f.writeSettings(languageEnglish, false);
    // The installed copy: a program that records how it was started.
    ::mkdir(f.dir.file("installed").c_str(), 0755);
    const std::string installed = f.dir.file("installed/HalvernstackZAVRINv1.0");
    test::writeFile(installed, "#!/bin/sh\necho \"$@\" > \"" + f.dir.file("ran.tmp") +
                                   "\" && mv \"" + f.dir.file("ran.tmp") + "\" \"" +
                                   f.dir.file("ran.txt") + "\"\n");
    ::chmod(installed.c_str(), 0755);
    f.installAt(installed);
    SystemLauncher launcher;
    f.environment.launcher = &launcher;
    ModalAnswerer answerer;
    answerer.answerMessageBoxes({QStringLiteral("No")});

    const StartupResult result = f.start("");
    EXPECT_EQ(result.path, StartupPath::HandedOver);
    EXPECT_EQ(f.exitCodes, std::vector<int>{0});
    ASSERT_EQ(answerer.boxesSeen(), 1);
    EXPECT_EQ(answerer.texts()[0], shown(startup_texts::reinstallQuestion(languageEnglish)));
    EXPECT_EQ(f.mainWindowRuns, 0);
    ASSERT_TRUE(test::waitFor([&] { return test::fileExists(f.dir.file("ran.txt")); }));
    EXPECT_EQ(test::readFile(f.dir.file("ran.txt")), "NoInstall\n");
}

// Without a home of the user's own there is no key store to trust: a product key planted where
// the store would have been (a shared folder) must never start another user's program.
TEST(StartupInstalled, WithoutAHomeOfItsOwnNoProductKeyIsReadAndNothingIsAsked) {
    const struct {
        UiLanguage language;
        bool agreementAccepted;
        HomeFolder home;
        const char* why;
    } cases[] = {
        {languageEnglish,
         true,
         {HomeFolder::Status::Missing, "/nonexistent"},
         "/nonexistent does not exist"},
        {languageGerman,
         false,
         {HomeFolder::Status::OpenToAll, "/tmp"},
         "jeder Benutzer darf in /tmp schreiben"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        StartupFixture f;
        f.writeSettings(c.language, c.agreementAccepted);
        // The planted key, in the store the program would have read before.
        ::mkdir(f.dir.file("installed").c_str(), 0755);
        f.installAt(f.dir.file("installed/HalvernstackZAVRINv1.0"));
        f.environment.keyStoreRoot.clear();
        f.environment.home = c.home;
        ModalAnswerer answerer;
        answerer.answerMessageBoxes({QStringLiteral("OK")});
        if (!c.agreementAccepted)
            answerer.onNextModal(test::acceptAgreement);

        const StartupResult result = f.start("");
        EXPECT_EQ(result.path, StartupPath::MainWindow);
        EXPECT_TRUE(f.launcher.requests.empty()) << "the planted copy was started";
        EXPECT_EQ(f.mainWindowRuns, 1);
        ASSERT_EQ(answerer.boxesSeen(), 1);
        EXPECT_TRUE(answerer.texts()[0].contains(QString::fromUtf8(c.why)))
            << answerer.texts()[0].toStdString();
        EXPECT_EQ(answerer.texts()[0], shown(startup_texts::noHomeNotice(
                                           c.language, homeProblemText(c.home, c.language))));
        AppSettings stored;
        f.loadStored(stored);
        EXPECT_TRUE(stored.agreementAccepted);
    }
}

TEST(StartupInstalled, AnInstalledCopyThatCannotStartLeavesThisCopyRunning) {
    StartupFixture f;
    f.writeSettings(languageEnglish, false);
    f.installAt(f.dir.file("removed/HalvernstackZAVRINv1.0"), false);
    SystemLauncher launcher;
    f.environment.launcher = &launcher;
    bool agreementShown = false;
    f.windows.agreement = [&](AppSettings&) { return agreementShown = true; };
    ModalAnswerer answerer;
    answerer.answerMessageBoxes({QStringLiteral("No"), QStringLiteral("OK")});

    const StartupResult result = f.start("");
    EXPECT_EQ(result.path, StartupPath::MainWindow);
    EXPECT_TRUE(f.exitCodes.empty());
    ASSERT_EQ(answerer.boxesSeen(), 2);
    EXPECT_EQ(answerer.texts()[0], shown(startup_texts::installVersionQuestion(languageEnglish)));
    EXPECT_EQ(answerer.texts()[1], shown(Message::HandOverFailed, languageEnglish));
    EXPECT_FALSE(agreementShown);
    EXPECT_EQ(f.mainWindowRuns, 1);
}

// Qt's own German texts, where the platform has them: the start-up speaks German to them too.
bool qtSpeaksGerman() {
    return QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) +
                         QStringLiteral("/qtbase_de.qm"));
}

TEST(StartupInstalled, CancelEndsAndYesInstalls) {
    // In German, as the settings say: the box's buttons are German ones.
    const char* yes = qtSpeaksGerman() ? "Ja" : "Yes";
    for (const char* button : {"Cancel", yes}) {
        SCOPED_TRACE(button);
        StartupFixture f;
        f.writeSettings(languageGerman, false);
        f.installAt("/opt/elsewhere/HalvernstackZAVRINv1.0");
        f.windows.agreement = [](AppSettings&) { return false; };
        ModalAnswerer answerer;
        answerer.answerMessageBoxes({QString::fromUtf8(button)});
        const StartupResult result = f.start("");
        ASSERT_EQ(answerer.boxesSeen(), 1);
        EXPECT_EQ(answerer.texts()[0], shown(startup_texts::reinstallQuestion(languageGerman)));
        EXPECT_TRUE(f.launcher.requests.empty());
        if (std::string(button) == "Cancel") {
            EXPECT_EQ(result.path, StartupPath::Cancelled);
            EXPECT_EQ(f.exitCodes, std::vector<int>{0});
        } else {
            EXPECT_EQ(result.path, StartupPath::Installation) << "pressed " << button;
            EXPECT_TRUE(f.exitCodes.empty());
        }
    }
}

// --- Fatal errors --------------------------------------------------------------------------------

TEST(StartupFatal, EachFatalErrorShowsItsMessageAndEndsWithMinusOne) {
    struct Case {
        const char* name;
        Message message;
    };
    const Case cases[] = {
        {"no application object", Message::FatalNoApplication},
        {"own path unknown", Message::FatalNoFileName},
        {"sockets unavailable", Message::SocketsFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartupFixture f;
        f.writeSettings(languageGerman, false);
        f.installAt("/opt/elsewhere/HalvernstackZAVRINv1.0");
        f.environment.commandLine = std::nullopt;
        ModalAnswerer answerer;
        answerer.answerMessageBoxes({QStringLiteral("OK")});
        StartupResult result;
        if (c.message == Message::FatalNoApplication) {
            result = appStartup(RunMode::Desktop, f.environment, f.windows);
        } else {
            if (c.message == Message::FatalNoFileName)
                f.environment.executablePath = [] { return std::string(); };
            else
                f.environment.startSockets = [] { return false; };
            result = f.start("");
        }
        EXPECT_EQ(result.exitCode, -1);
        EXPECT_EQ(f.exitCodes, std::vector<int>{-1});
        ASSERT_EQ(answerer.boxesSeen(), 1);
        EXPECT_EQ(answerer.texts()[0], shown(c.message, languageGerman));
        EXPECT_EQ(f.mainWindowRuns, 0);
    }
}

} // namespace
} // namespace zavrin
