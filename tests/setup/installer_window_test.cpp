#include "gui_support/modal_answerer.h"
#include "setup/installer_window.h"
#include "setup_test_support.h"
#include "storage/app_settings.h"
#include "storage/settings_file.h"
#include "toolkit/toolkit.h"

#include <filesystem>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

using test::entryName;
using test::productKey;

const char* const successText = "Installation of Halvernstack ZAVRIN 1.0 is now complete.";
const char* const copyErrorText = "There was an error copying a file, make sure the destination "
                                  "disk is not full and is not write protected.";

// Opens the window, lets `drive` work on it inside its modal loop, and closes it afterwards if
// it is still open. Message boxes are answered with `answers`.
struct InstallerRun {
    int result = -1;
    test::ModalAnswerer answerer;

    InstallerRun(InstallerWindow& window, QStringList answers,
                 const std::function<void(InstallerWindow&)>& drive) {
        answerer.answerMessageBoxes(std::move(answers));
        QTimer::singleShot(0, &window, [&window, drive] {
            drive(window);
            if (window.isVisible())
                window.done(77);
        });
        result = window.exec();
    }
};

void clickInstall(InstallerWindow& window, const std::string& directory) {
    window.directoryField()->setText(QString::fromStdString(directory));
    window.installButton()->click();
}

TEST(InstallerWindow, OpensWithItsTextsDefaultsAndOptions) {
    test::SetupWorld world;
    AppSettings settings;
    InstallerWindow window(settings, world.environment);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Halvernstack Installer v1.4"));
    EXPECT_EQ(window.installButton()->text(), QStringLiteral("Install Halvernstack ZAVRIN 1.0"));
    EXPECT_EQ(window.directoryField()->text().toStdString(),
              world.root.file("folders/opt/Halvernstack ZAVRIN 1.0/"));
    EXPECT_TRUE(window.startMenuBox()->isChecked());
    EXPECT_TRUE(window.desktopBox()->isChecked());
    EXPECT_TRUE(window.runWhenDoneBox()->isChecked());
    EXPECT_FALSE(window.allUsersBox()->isChecked());
    EXPECT_FALSE(window.serviceBox()->isChecked());
    EXPECT_FALSE(window.allUsersBox()->isHidden());
    EXPECT_FALSE(window.serviceBox()->isHidden());
    EXPECT_TRUE(window.installButton()->isDefault());

    settings.language = languageGerman;
    world.environment.systemVersion = [] { return std::optional<SystemVersion>({1, 4, 10}); };
    InstallerWindow old(settings, world.environment);
    EXPECT_EQ(old.windowTitle(), QStringLiteral("Halvernstack Installateur v1.4"));
    EXPECT_EQ(old.installButton()->text(),
              QStringLiteral("Jetzt Halvernstack ZAVRIN 1.0 installieren"));
    EXPECT_EQ(old.serviceBox()->text(),
              QStringLiteral("Bringen Sie Halvernstack ZAVRIN als Windows Service an."));
    EXPECT_TRUE(old.allUsersBox()->isHidden());
    EXPECT_TRUE(old.serviceBox()->isHidden());
    EXPECT_EQ(old.directoryField()->text(), QStringLiteral("/opt/Halvernstack ZAVRIN 1.0/"));
}

TEST(InstallerWindow, InstallsIntoAMissingNestedFolderAndStartsTheCopy) {
    for (const bool allUsers : {false, true}) {
        test::SetupWorld world;
        AppSettings settings;
        settings.restartPolicy = 0;
        settings.language = languageEnglish;
        InstallerWindow window(settings, world.environment);
        // Without a trailing "/", three levels that do not exist yet, odd characters.
        const std::string folder = world.root.file("new/a $HOME 100%/Halvernstack ZAVRIN 1.0");
        const std::string target = folder + "/HalvernstackZAVRINv1.0";
        InstallerRun run(window, {QStringLiteral("OK")}, [&](InstallerWindow& w) {
            w.allUsersBox()->setChecked(allUsers);
            w.serviceBox()->setChecked(true);
            clickInstall(w, folder);
        });
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.answerer.texts(), QStringList{QString::fromUtf8(successText)});
        EXPECT_EQ(run.answerer.titles(), QStringList{QStringLiteral("Installation Successful")});

        EXPECT_EQ(test::readFile(target), test::readFile(world.program));
        struct stat info {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0755u);

        const SpecialFolders& folders = world.environment.folders;
        const std::string desktop = allUsers ? folders.commonDesktop : folders.desktop;
        const std::string programs = allUsers ? folders.commonPrograms : folders.programs;
        const std::string otherPrograms = allUsers ? folders.programs : folders.commonPrograms;
        EXPECT_NE(test::readFile(desktop + "/" + entryName).find("Comment=Halvernstack ZAVRIN\n"),
                  std::string::npos);
        EXPECT_TRUE(test::fileExists(programs + "/" + entryName));
        EXPECT_FALSE(test::fileExists(otherPrograms + "/" + entryName));

        EXPECT_EQ(world.keyStore.value(productKey, "1.0EXENameAndPath"), target);
        EXPECT_EQ(world.keyStore.value(productKey, "1.0"), "1.0");
        const KeyStore::Key entry = world.keyStore.open(uninstallKeyName());
        ASSERT_EQ(entry.status, KeyStore::OpenStatus::Opened);
        EXPECT_EQ(entry.values.at("DisplayName"), "Halvernstack ZAVRIN 1.0");
        EXPECT_EQ(entry.values.at("UninstallString"), "\"" + target + "\" UnInstall");
        EXPECT_EQ(entry.values.at("DisplayIcon"), target);
        EXPECT_EQ(entry.values.at("Inno Setup: App Path"), folder);
        EXPECT_EQ(entry.values.at("Publisher"), "Halvernstack");
        EXPECT_EQ(entry.values.at("HelpLink").rfind("http://", 0), 0u);

        EXPECT_EQ(test::readFile(target + ".QKX"), encodeSettings(settings));
        EXPECT_NE(test::readFile(world.services.unitPath())
                      .find("ExecStart=" + serviceCommandLine(target).value() + "\n"),
                  std::string::npos);

        ASSERT_EQ(world.launcher.requests.size(), 1u);
        EXPECT_EQ(world.launcher.requests[0].file, "HalvernstackZAVRINv1.0");
        EXPECT_EQ(world.launcher.requests[0].parameters, " NoInstall");
        EXPECT_EQ(world.launcher.requests[0].directory, folder + "/");
    }
}

TEST(InstallerWindow, ReplacesAReadOnlyCopyAndLeavesOutWhatWasNotChosen) {
    test::SetupWorld world;
    AppSettings settings;
    const std::string folder = world.root.file("target/");
    ::mkdir(folder.c_str(), 0755);
    const std::string target = folder + "HalvernstackZAVRINv1.0";
    test::writeFile(target, "an older copy");
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    InstallerWindow window(settings, world.environment);
    InstallerRun run(window, {QStringLiteral("OK")}, [&](InstallerWindow& w) {
        w.desktopBox()->setChecked(false);
        w.startMenuBox()->setChecked(false);
        w.runWhenDoneBox()->setChecked(false);
        clickInstall(w, folder);
    });
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(test::readFile(target), test::readFile(world.program));
    EXPECT_FALSE(test::fileExists(world.environment.folders.desktop + "/" + entryName));
    EXPECT_FALSE(test::fileExists(world.environment.folders.programs + "/" + entryName));
    EXPECT_FALSE(test::fileExists(world.services.unitPath()));
    EXPECT_TRUE(world.launcher.requests.empty());
    EXPECT_EQ(world.keyStore.value(productKey, "1.0EXENameAndPath"), target);
}

TEST(InstallerWindow, InstallingFromTheTargetCopiesNothingAndWritesTheRest) {
    test::SetupWorld world;
    AppSettings settings;
    const std::string folder = world.root.file("installed");
    ::mkdir(folder.c_str(), 0755);
    const std::string target = folder + "/HalvernstackZAVRINv1.0";
    test::writeFile(target, "the installed copy itself");
    world.program = target;
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    InstallerWindow window(settings, world.environment);
    InstallerRun run(window, {QStringLiteral("OK")}, [&](InstallerWindow& w) {
        w.serviceBox()->setChecked(true);
        clickInstall(w, folder + "/");
    });
    EXPECT_EQ(run.result, 0);
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "not copied over itself";
    EXPECT_EQ(test::readFile(target), "the installed copy itself");
    EXPECT_TRUE(test::fileExists(world.environment.folders.desktop + "/" + entryName));
    EXPECT_TRUE(test::fileExists(world.environment.folders.programs + "/" + entryName));
    EXPECT_EQ(world.keyStore.value(productKey, "1.0EXENameAndPath"), target);
    EXPECT_EQ(world.keyStore.open(uninstallKeyName()).status, KeyStore::OpenStatus::Opened);
    EXPECT_TRUE(test::fileExists(target + ".QKX"));
    EXPECT_TRUE(test::fileExists(world.services.unitPath()));
    EXPECT_EQ(world.launcher.requests.size(), 1u);
}

TEST(InstallerWindow, FailedCopyWritesNothingAndResetsTheFolder) {
    for (const std::string& why : {std::string("missing source"), std::string("empty field")}) {
        test::SetupWorld world;
        AppSettings settings;
        if (why == "missing source")
            world.program = world.root.file("no such program");
        InstallerWindow window(settings, world.environment);
        QString fieldAfter;
        bool stillOpen = false;
        InstallerRun run(window, {QStringLiteral("OK")}, [&](InstallerWindow& w) {
            w.serviceBox()->setChecked(true);
            clickInstall(w, why == "empty field" ? std::string() : world.root.file("dest/"));
            fieldAfter = w.directoryField()->text();
            stillOpen = w.isVisible();
        });
        EXPECT_TRUE(stillOpen) << why;
        EXPECT_EQ(run.answerer.texts(), QStringList{QString::fromUtf8(copyErrorText)}) << why;
        EXPECT_EQ(run.answerer.titles(), QStringList{QStringLiteral("Halvernstack ZAVRIN")});
        EXPECT_EQ(fieldAfter, QStringLiteral("/opt/Halvernstack ZAVRIN 1.0/"));
        EXPECT_EQ(world.keyStore.open(productKey).status, KeyStore::OpenStatus::NotFound);
        EXPECT_EQ(world.keyStore.open(uninstallKeyName()).status, KeyStore::OpenStatus::NotFound);
        EXPECT_FALSE(test::fileExists(world.environment.folders.desktop + "/" + entryName));
        EXPECT_FALSE(test::fileExists(world.root.file("dest/HalvernstackZAVRINv1.0.QKX")));
        EXPECT_FALSE(test::fileExists(world.services.unitPath()));
        EXPECT_TRUE(world.launcher.requests.empty());
    }
}

// A home that is not UTF-8: the default folder reaches the install as the same bytes, and is
// refused there with a message instead of becoming a new tree with U+FFFD in its name.
TEST(InstallerWindow, AFolderThatIsNotUtf8IsKeptByteForByteAndRefused) {
    for (const UiLanguage language : {languageEnglish, languageGerman}) {
        test::SetupWorld world;
        AppSettings settings;
        settings.language = language;
        const std::string home = world.root.file("J\xF6rg");
        ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
        world.environment.folders.programFiles = home + "/.local/opt";
        InstallerWindow window(settings, world.environment);
        QString fieldAfter;
        bool stillOpen = false;
        InstallerRun run(window, {QStringLiteral("OK")}, [&](InstallerWindow& w) {
            w.installButton()->click();
            fieldAfter = w.directoryField()->text();
            stillOpen = w.isVisible();
        });
        EXPECT_TRUE(stillOpen);
        ASSERT_EQ(run.answerer.texts().size(), 1);
        EXPECT_TRUE(run.answerer.texts()[0].startsWith(
            language == languageEnglish ? QStringLiteral("Nothing was installed: the folder")
                                        : QStringLiteral("Es wurde nichts installiert")))
            << run.answerer.texts()[0].toStdString();
        EXPECT_EQ(toolkit::toFileName(fieldAfter), home + "/.local/opt/Halvernstack ZAVRIN 1.0/");
        // Nothing anywhere: not in the real folder, not in a look-alike.
        EXPECT_TRUE(std::filesystem::is_empty(home));
        EXPECT_FALSE(test::fileExists(world.root.file("J\xEF\xBF\xBDrg")));
        EXPECT_EQ(world.keyStore.open(productKey).status, KeyStore::OpenStatus::NotFound);
        EXPECT_FALSE(test::fileExists(world.environment.folders.desktop + "/" + entryName));
        EXPECT_TRUE(world.launcher.requests.empty());
    }
}

TEST(InstallerWindow, WithoutAHomeOfItsOwnTheInstallIsRefusedWithTheReason) {
    test::SetupWorld world;
    AppSettings settings;
    world.environment.folders.home = {HomeFolder::Status::NotOwned, "/home/someone"};
    InstallerWindow window(settings, world.environment);
    InstallerRun run(window, {QStringLiteral("OK")},
                     [&](InstallerWindow& w) { clickInstall(w, world.root.file("dest/")); });
    ASSERT_EQ(run.answerer.texts().size(), 1);
    EXPECT_TRUE(run.answerer.texts()[0].contains(
        QStringLiteral("no home folder of your own (/home/someone belongs to another user)")))
        << run.answerer.texts()[0].toStdString();
    EXPECT_FALSE(test::fileExists(world.root.file("dest")));
    EXPECT_EQ(world.keyStore.open(productKey).status, KeyStore::OpenStatus::NotFound);
}

TEST(InstallerWindow, ServiceFailureIsShownAndTheInstallationStillSucceeds) {
    enum class Units { Unmakeable, Existing, Usable };
    struct Case {
        const char* name;
        Units units;
        const char* folder;
        QStringList texts;
        QStringList titles;
    };
    const QString failed = QStringLiteral("Service installation failed.");
    const QString succeeded = QStringLiteral("Installation Successful");
    const QString serviceError = QStringLiteral(
        "An error has occured during the installation of the ZAVRIN service.\r\n\r\n");
    const Case cases[] = {
        {"unit folder cannot be made",
         Units::Unmakeable,
         "dest",
         {serviceError + QStringLiteral("ERROR_INVALID_HANDLE"), QString::fromUtf8(successText)},
         {failed, succeeded}},
        {"unit exists already",
         Units::Existing,
         "dest",
         {QString::fromUtf8(successText)},
         {succeeded}},
        // systemd cannot take a program from these folders.
        {"quote in the folder",
         Units::Usable,
         "it's mine",
         {serviceError + QStringLiteral("ERROR_INVALID_NAME"), QString::fromUtf8(successText)},
         {failed, succeeded}},
        {"backslash in the folder",
         Units::Usable,
         "back\\slash",
         {serviceError + QStringLiteral("ERROR_INVALID_NAME"), QString::fromUtf8(successText)},
         {failed, succeeded}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::SetupWorld world;
        std::optional<ServiceManager> services;
        if (c.units == Units::Existing) {
            ASSERT_EQ(world.services.registerService("/opt/earlier"), "SUCCESS");
        } else if (c.units == Units::Unmakeable) {
            test::writeFile(world.root.file("plain file"), "");
            services.emplace(ServiceManager::Config{
                world.root.file("plain file/units"), ServiceManager::Scope::User,
                [](const std::vector<std::string>&) { return 0; }});
            world.environment.services = &*services;
        }
        AppSettings settings;
        InstallerWindow window(settings, world.environment);
        const std::string folder = world.root.file(c.folder);
        InstallerRun run(window, {QStringLiteral("OK")}, [&](InstallerWindow& w) {
            w.serviceBox()->setChecked(true);
            clickInstall(w, folder);
        });
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.answerer.texts(), c.texts);
        EXPECT_EQ(run.answerer.titles(), c.titles);
        EXPECT_TRUE(test::fileExists(folder + "/HalvernstackZAVRINv1.0"));
        EXPECT_TRUE(test::fileExists(folder + "/HalvernstackZAVRINv1.0.QKX"));
        if (c.units == Units::Usable) {
            EXPECT_FALSE(test::fileExists(world.services.unitPath()));
        }
    }
}

TEST(InstallerWindow, EscapeAndTheCloseBoxAskBeforeQuitting) {
    test::SetupWorld world;
    AppSettings settings;
    settings.language = languageGerman;
    InstallerWindow window(settings, world.environment);
    bool openAfterNo = false;
    InstallerRun run(window, {QStringLiteral("No"), QStringLiteral("No"), QStringLiteral("Yes")},
                     [&](InstallerWindow& w) {
                         QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                         QApplication::sendEvent(&w, &escape);
                         w.close();
                         openAfterNo = w.isVisible();
                         w.close();
                     });
    EXPECT_TRUE(openAfterNo);
    ASSERT_EQ(run.answerer.texts().size(), 3);
    EXPECT_EQ(run.answerer.texts()[0],
              QStringLiteral("Sind Sie sicher, dass Sie die Installation beenden wollen?"));
    EXPECT_EQ(run.answerer.titles()[0], QStringLiteral("Halvernstack ZAVRIN"));
    EXPECT_EQ(world.endedWith, std::vector<int>{0});
    EXPECT_EQ(world.keyStore.open(productKey).status, KeyStore::OpenStatus::NotFound);
}

} // namespace
} // namespace zavrin
