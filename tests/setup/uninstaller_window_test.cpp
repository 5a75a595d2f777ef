#include "gui_support/modal_answerer.h"
#include "setup/install_action.h"
#include "setup/uninstaller_window.h"
#include "setup_test_support.h"
#include "storage/app_settings.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

using test::entryName;
using test::productKey;

// An installation made by the installer's own action, with entries in all four folders.
std::string installInto(test::SetupWorld& world, const std::string& folder,
                        const AppSettings& settings) {
    InstallChoices choices;
    choices.directory = folder;
    choices.registerService = true;
    const InstallOutcome outcome = performInstall(choices, settings, world.environment);
    EXPECT_TRUE(outcome.copied);
    choices.allUsers = true;
    choices.registerService = false;
    // The same again for all users: the entries then stand in every folder.
    world.program = outcome.targetPath;
    EXPECT_TRUE(performInstall(choices, settings, world.environment).copied);
    return outcome.targetPath;
}

void pressRemove(UninstallerWindow& window) {
    QTimer::singleShot(0, &window, [&window] {
        window.removeButton()->click();
        if (window.isVisible())
            window.done(77);
    });
    window.exec();
}

TEST(UninstallerWindow, TextsByLanguage) {
    test::SetupWorld world;
    AppSettings settings;
    UninstallerWindow english(settings, world.environment);
    EXPECT_EQ(english.windowTitle(), QStringLiteral("Halvernstack Un-Installer v1.1"));
    EXPECT_EQ(english.removeButton()->text(),
              QStringLiteral("Completely remove Halvernstack ZAVRIN 1.0 from this machine"));
    settings.language = languageGerman;
    UninstallerWindow german(settings, world.environment);
    EXPECT_EQ(german.windowTitle(), QStringLiteral("Halvernstack Un-Installateur v1.1"));
    EXPECT_EQ(
        german.removeButton()->text(),
        QString::fromUtf8("Entfernen Sie vollständig Halvernstack ZAVRIN 1.0 von dieser Maschine"));
    EXPECT_EQ(german.findChild<QLabel*>()->text(),
              QStringLiteral("Klicken Sie die Taste unten, um Halvernstack ZAVRIN zu entfernen"));
}

TEST(UninstallerWindow, ClosingRemovesNothing) {
    test::SetupWorld world;
    AppSettings settings;
    const std::string target = installInto(world, world.root.file("inst"), settings);
    UninstallerWindow window(settings, world.environment);
    QTimer::singleShot(0, &window, [&window] { window.close(); });
    window.exec();
    EXPECT_TRUE(world.endedWith.empty());
    EXPECT_EQ(world.keyStore.open(uninstallKeyName()).status, KeyStore::OpenStatus::Opened);
    EXPECT_TRUE(test::fileExists(target));
}

TEST(UninstallerWindow, RemovesEverythingAndTheScriptFinishesTheJob) {
    struct Case {
        const char* folder;
        bool userFile;
        bool serviceRegistered; // systemd cannot run a program from a folder with quotes
    };
    const Case cases[] = {
        {"$HOME `id` ; & dir", false, true},
        {"it's \"odd\" $HOME `id` ; & dir", true, false},
    };
    const std::vector<std::string> stop{"systemctl", "--user", "stop", "ZAVRIN.service"};
    const std::vector<std::string> reload{"systemctl", "--user", "daemon-reload"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        test::SetupWorld world;
        SystemLauncher realLauncher;
        world.environment.launcher = &realLauncher;
        AppSettings settings;
        const std::string folder = world.root.file(c.folder);
        const std::string target = installInto(world, folder, settings);
        EXPECT_EQ(test::fileExists(world.services.unitPath()), c.serviceRegistered);
        for (const std::string& theme :
             {world.environment.folders.icons, world.environment.folders.commonIcons})
            EXPECT_TRUE(test::fileExists(programIconFiles(theme).front())) << theme;
        if (c.userFile)
            test::writeFile(folder + "/my filters.KLYT", "kept");
        world.environment.executablePath = [target] { return target; };
        world.systemctlCalls.clear();

        UninstallerWindow window(settings, world.environment);
        pressRemove(window);

        EXPECT_EQ(world.endedWith, std::vector<int>{0});
        EXPECT_EQ(world.keyStore.open(uninstallKeyName()).status, KeyStore::OpenStatus::NotFound);
        EXPECT_EQ(world.keyStore.value(productKey, "1.0EXENameAndPath"), target)
            << "the product key stays";
        using Calls = std::vector<std::vector<std::string>>;
        const Calls calls = c.serviceRegistered ? Calls{stop, reload} : Calls{stop};
        EXPECT_EQ(world.systemctlCalls, calls);
        EXPECT_FALSE(test::fileExists(world.services.unitPath()));
        const SpecialFolders& folders = world.environment.folders;
        for (const std::string& place :
             {folders.desktop, folders.commonDesktop, folders.programs, folders.commonPrograms})
            EXPECT_FALSE(test::fileExists(place + "/" + entryName)) << place;
        for (const std::string& theme : {folders.icons, folders.commonIcons})
            for (const std::string& icon : programIconFiles(theme))
                EXPECT_FALSE(test::fileExists(icon)) << icon;

        // The script runs on its own, detached.
        const std::string script = world.root.file("tmp/Halvernstack ZAVRIN1.0.sh");
        EXPECT_TRUE(test::waitFor([&] { return !test::fileExists(script); }))
            << "script removes itself";
        EXPECT_FALSE(test::fileExists(target));
        EXPECT_FALSE(test::fileExists(target + ".QKX"));
        if (c.userFile) {
            EXPECT_EQ(test::readFile(folder + "/my filters.KLYT"), "kept");
        } else {
            EXPECT_FALSE(test::fileExists(folder));
        }
        EXPECT_TRUE(test::fileExists(world.program == target ? world.root.file("source program")
                                                             : world.program));
    }
}

TEST(UninstallerWindow, UnwritableScriptIsReportedAndTheProgramStays) {
    test::SetupWorld world;
    AppSettings settings;
    settings.language = languageGerman;
    const std::string target = installInto(world, world.root.file("inst"), settings);
    world.environment.executablePath = [target] { return target; };
    world.environment.temporaryFolder = world.root.file("no such folder");
    test::ModalAnswerer answerer;
    answerer.answerMessageBoxes({QStringLiteral("OK")});
    UninstallerWindow window(settings, world.environment);
    pressRemove(window);
    EXPECT_EQ(answerer.texts(),
              QStringList{QStringLiteral("Nicht imstande, vollziehbare Datei zu entfernen")});
    EXPECT_EQ(world.endedWith, std::vector<int>{0});
    EXPECT_EQ(world.keyStore.open(uninstallKeyName()).status, KeyStore::OpenStatus::NotFound);
    EXPECT_TRUE(test::fileExists(target));
    EXPECT_TRUE(world.launcher.requests.empty());
}

} // namespace
} // namespace zavrin
