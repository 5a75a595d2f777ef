// A service has no desktop and nobody to answer a question: nothing it does at start may wait
// for one.
#include "app/main_window_menus.h"
#include "app/settings_load_ui.h"
#include "gui_support/modal_answerer.h"
#include "main_window_fixture.h"
#include "storage/settings_file.h"

using namespace zavrin;
using namespace zavrin::test;

using ServiceUnattendedTest = MainWindowTest;

TEST_F(ServiceUnattendedTest, RestartPolicyAskRestartsWithoutAQuestion) {
    store({{protocolTcp, ipv4(127, 0, 0, 1), 0, "127.0.0.1", 9, false, true},
           {protocolTcp, ipv4(127, 0, 0, 1), 0, "127.0.0.1", 9, false, false}});
    settings.restartPolicy = 1;
    ModalAnswerer answerer;
    answerer.answerMessageBoxes({QStringLiteral("No")});
    window = std::make_unique<MainWindow>(settings, RunMode::Service, StartMinimized::No, flags);
    window->setProcessEnd([this](int code) { exitCodes.push_back(code); });
    window->setSettingsPath(settingsPath());
    EXPECT_EQ(answerer.boxesSeen(), 0);
    ASSERT_EQ(rows(), 2);
    EXPECT_EQ(cell(1, 0), QStringLiteral("Started"));
    EXPECT_EQ(cell(0, 0), QStringLiteral("Stopped"));
}

TEST_F(ServiceUnattendedTest, StartMinimizedAsksNoTrayQuestion) {
    settings.startMinimized = true;
    ModalAnswerer answerer;
    answerer.answerMessageBoxes({QStringLiteral("No")});
    window = std::make_unique<MainWindow>(settings, RunMode::Service, StartMinimized::No, flags);
    window->setProcessEnd([this](int code) { exitCodes.push_back(code); });
    window->setSettingsPath(settingsPath());
    window->show();
    ASSERT_TRUE(processEventsUntil([&] { return window->state().minimizedState; }));
    EXPECT_EQ(answerer.boxesSeen(), 0);
    EXPECT_TRUE(window->isMinimized());
}

TEST_F(ServiceUnattendedTest, StopControlClosesAWindowHiddenToTheTray) {
    settings.trayQuestionShown = true;
    settings.showTrayIcon = true;
    settings.hideTaskbarButton = true;
    settings.trayOnlyWhenMinimized = true;
    window = std::make_unique<MainWindow>(settings, RunMode::Service, StartMinimized::No, flags);
    window->setProcessEnd([this](int code) { exitCodes.push_back(code); });
    window->setSettingsPath(settingsPath());
    window->show();
    window->runCommand(commandMinimize);
    ASSERT_FALSE(window->isVisible());
    flags.ServiceStopFlag.store(true);
    window->close();
    EXPECT_TRUE(fileExists(settingsPath()));
    EXPECT_EQ(window->result(), QDialog::Accepted);
    EXPECT_TRUE(exitCodes.empty());
}

TEST(UnattendedSettingsLoad, DamagedFileGivesEnglishDefaultsWithoutAnyWindow) {
    TemporaryDirectory directory;
    const std::string path = directory.file("service.QKX");
    writeFile(path, "0123456789");
    ModalAnswerer answerer;
    answerer.answerMessageBoxes({QStringLiteral("OK")});
    UnattendedSettingsLoadUi ui;
    AppSettings settings;
    settings.language = languageGerman;
    loadSettings(settings, ui, path);
    EXPECT_EQ(answerer.boxesSeen(), 0);
    EXPECT_EQ(settings.language, languageEnglish);
    EXPECT_EQ(settings.restartPolicy, 1);
    EXPECT_TRUE(ui.askLoadAnyway(languageEnglish)) << "another version loads rather than drops";
}

TEST(UnattendedSettingsLoad, FileOfAnotherVersionSaysTheQuestionOnStandardErrorAndLoads) {
    for (const UiLanguage language : {languageEnglish, languageGerman}) {
        SCOPED_TRACE(language == languageGerman ? "German" : "English");
        TemporaryDirectory directory;
        const std::string path = directory.file("service.QKX");
        {
            AppSettings written;
            written.language = language;
            applyDefaultSettings(written);
            written.newLocalPort = 4321;
            ASSERT_TRUE(saveSettings(written, path));
        }
        // Version 1.1: the minor version follows the major one in the header.
        std::string bytes = readFile(path);
        ASSERT_GT(bytes.size(), 48u);
        bytes[44] = 1;
        writeFile(path, bytes);

        ModalAnswerer answerer;
        answerer.answerMessageBoxes({QStringLiteral("No")});
        // The language question comes first; its answer is the command line's language.
        UnattendedSettingsLoadUi ui(language);
        AppSettings settings;
        testing::internal::CaptureStderr();
        loadSettings(settings, ui, path);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(answerer.boxesSeen(), 0);
        const std::string line = std::string("zavrin: ") + loadAnywayTitle(language) + ": " +
                                 loadAnywayText(language) + "\n";
        EXPECT_EQ(err, line);
        EXPECT_EQ(settings.newLocalPort, 4321) << "the answer taken is Yes: the file loads";
        EXPECT_EQ(settings.language, language);
        EXPECT_FALSE(ui.defaultsTaken().has_value());
    }
}
