#include "gui_support/modal_answerer.h"
#include "platform/command_runner.h"
#include "setup/install_action.h"
#include "setup/uninstaller_window.h"
#include "setup_test_support.h"
#include "storage/app_settings.h"
#include "support/file_system_support.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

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

        // The script runs on its own, detached, from a folder of its own that it removes too.
        EXPECT_TRUE(test::waitFor([&] {
            return std::filesystem::is_empty(world.root.file("tmp"));
        })) << "script removes itself and its folder";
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

// Runs the script the uninstaller handed to the shell, as the detached start would, to its end.
void runScript(const std::string& script) {
    EXPECT_EQ(runCommand({"/bin/sh", "-c", "/bin/sh \"$1\" >/dev/null 2>&1", "sh", script}), 0);
}

// What another user leaves in the shared temporary folder at the script's well-known name: a
// file (blocks a user's uninstall) or a folder (blocks root's).
TEST(UninstallerWindow, TheScriptLivesInAPrivateFolderThatNothingPlantedBlocks) {
    for (const bool plantFolder : {false, true}) {
        SCOPED_TRACE(plantFolder ? "a folder at the script's name" : "a file at the script's name");
        test::SetupWorld world;
        AppSettings settings;
        const std::string folder = world.root.file("inst");
        const std::string target = installInto(world, folder, settings);
        const std::string temporary = world.root.file("tmp");
        ASSERT_EQ(::chmod(temporary.c_str(), 01777), 0);
        const std::string planted = temporary + "/Halvernstack ZAVRIN1.0.sh";
        if (plantFolder) {
            ASSERT_EQ(::mkdir(planted.c_str(), 0755), 0);
        } else {
            test::writeFile(planted, "#!/bin/sh\necho the other user's\n");
        }
        test::handToUnprivileged(planted);

        UninstallerWindow window(settings, world.environment);
        pressRemove(window);
        EXPECT_EQ(world.endedWith, std::vector<int>{0});
        ASSERT_EQ(world.launcher.requests.size(), 1u);
        const std::string script = world.launcher.requests[0].file;
        const std::string scriptFolder = script.substr(0, script.find_last_of('/'));
        EXPECT_EQ(scriptFolder.substr(0, scriptFolder.find_last_of('/')), temporary);
        EXPECT_NE(scriptFolder, planted);
        EXPECT_EQ(script.substr(script.find_last_of('/')), "/Halvernstack ZAVRIN1.0.sh");
        struct stat info {};
        ASSERT_EQ(::lstat(scriptFolder.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        EXPECT_EQ(info.st_uid, ::geteuid());

        runScript(script);
        EXPECT_FALSE(test::fileExists(target));
        EXPECT_FALSE(test::fileExists(folder));
        EXPECT_FALSE(test::fileExists(scriptFolder)) << "the script removes its folder";
        // What the other user made is theirs and stays as it was.
        ASSERT_EQ(::lstat(planted.c_str(), &info), 0);
        EXPECT_EQ(S_ISDIR(info.st_mode), plantFolder);
        if (!plantFolder) {
            EXPECT_EQ(test::readFile(planted), "#!/bin/sh\necho the other user's\n");
        }
    }
}

// Started with -uninstall, a copy that is not the installed one removes the installed copy's
// files, those the key store names, and leaves its own folder (with its zavrinctl) alone.
TEST(UninstallerWindow, ACopyElsewhereRemovesTheInstalledFilesNeverItsOwn) {
    test::SetupWorld world;
    AppSettings settings;
    const std::string folder = world.root.file("inst");
    const std::string target = installInto(world, folder, settings);
    const std::string elsewhere = world.root.file("build");
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
    const std::vector<std::string> ownFiles = {"zavrin", "zavrinctl", "HalvernstackZAVRINv1.0",
                                               "HalvernstackZAVRINv1.0.QKX", "zavrin.QKX"};
    for (const std::string& name : ownFiles)
        test::writeFile(elsewhere + "/" + name, name);
    world.environment.executablePath = [elsewhere] { return elsewhere + "/zavrin"; };

    UninstallerWindow window(settings, world.environment);
    pressRemove(window);
    ASSERT_EQ(world.launcher.requests.size(), 1u);
    runScript(world.launcher.requests[0].file);
    EXPECT_FALSE(test::fileExists(target));
    EXPECT_FALSE(test::fileExists(folder));
    for (const std::string& name : ownFiles)
        EXPECT_EQ(test::readFile(elsewhere + "/" + name), name) << name;
}

TEST(UninstallerWindow, WithoutAnInstalledCopyInTheKeyStoreNoFileIsRemoved) {
    test::SetupWorld world;
    AppSettings settings;
    const std::string elsewhere = world.root.file("build");
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
    for (const char* name : {"HalvernstackZAVRINv1.0", "zavrinctl"})
        test::writeFile(elsewhere + "/" + name, name);
    world.environment.executablePath = [elsewhere] {
        return elsewhere + "/HalvernstackZAVRINv1.0";
    };
    test::ModalAnswerer answerer;
    answerer.answerMessageBoxes({QStringLiteral("OK")});
    UninstallerWindow window(settings, world.environment);
    pressRemove(window);
    EXPECT_EQ(answerer.texts(), QStringList{QStringLiteral("Un-able to remove executable file")});
    EXPECT_TRUE(world.launcher.requests.empty());
    EXPECT_TRUE(std::filesystem::is_empty(world.root.file("tmp")));
    for (const char* name : {"HalvernstackZAVRINv1.0", "zavrinctl"})
        EXPECT_EQ(test::readFile(elsewhere + "/" + name), name);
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
