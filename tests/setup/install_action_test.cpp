#include "platform/command_runner.h"
#include "setup/install_action.h"
#include "setup_test_support.h"
#include "storage/app_settings.h"
#include "storage/settings_file.h"
#include "storage/settings_test_support.h"
#include "support/scoped_environment.h"

#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Sets the process umask for one test and puts the old one back.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_old;
};

TEST(InstallAction, RootInstallUnderATightUmaskIsOpenToEveryUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root (an install for every user of the machine)";
    test::SetupWorld world;
    // A folder that exists already keeps the mode it has.
    const std::string existing = world.root.file("existing");
    ASSERT_EQ(::mkdir(existing.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(existing.c_str(), 0700), 0);
    const std::string programFiles = existing + "/opt";
    const std::string folder = programFiles + "/Halvernstack ZAVRIN 1.0";
    const std::string menu = world.environment.folders.commonPrograms;

    InstallOutcome outcome;
    {
        ScopedUmask tight(077);
        InstallChoices choices;
        choices.directory = folder;
        choices.allUsers = true;
        AppSettings settings;
        outcome = performInstall(choices, settings, world.environment);
    }
    ASSERT_TRUE(outcome.copied);
    EXPECT_EQ(modeOf(existing), 0700u);
    for (const std::string& made : {programFiles, folder, world.root.file("folders"), menu})
        EXPECT_EQ(modeOf(made), 0755u) << made;
    EXPECT_EQ(modeOf(outcome.targetPath), 0755u);
    EXPECT_EQ(modeOf(outcome.targetPath + ".QKX"), 0644u);
    EXPECT_EQ(modeOf(menu + "/" + test::entryName), 0755u);
}

// std::filesystem makes folders 0777 less the umask: under umask 000 the user's ~/.config and
// its unit folders would let every user put files and links there.
TEST(InstallAction, AUserInstallUnderUmask000LeavesNoFolderThatOthersMayWrite) {
    test::TemporaryDirectory top;
    const std::string home = top.file("home");
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    test::ScopedVariable homeVariable("HOME", home);
    test::ScopedVariable desktopDir("XDG_DESKTOP_DIR", std::nullopt);
    test::ScopedVariable configHome("XDG_CONFIG_HOME", std::nullopt);
    test::ScopedVariable dataHome("XDG_DATA_HOME", std::nullopt);
    test::SetupWorld world;
    world.environment.folders = SpecialFolders::forThisUser();
    ASSERT_TRUE(world.environment.folders.home.usable());
    ServiceManager userUnits{
        ServiceManager::Config{home + "/.config/systemd/user", ServiceManager::Scope::User,
                               [](const std::vector<std::string>&) { return 0; }}};
    world.environment.services = &userUnits;
    KeyStore keyStore{home + "/.local/share/halvernstack/keys"};
    world.environment.keyStore = &keyStore;

    InstallOutcome outcome;
    {
        ScopedUmask open(0);
        InstallChoices choices;
        choices.directory = home + "/.local/opt/Halvernstack ZAVRIN 1.0";
        choices.registerService = true;
        AppSettings settings;
        outcome = performInstall(choices, settings, world.environment);
    }
    ASSERT_TRUE(outcome.copied);
    EXPECT_EQ(outcome.serviceStatus, std::optional<std::string>("SUCCESS"));
    ASSERT_TRUE(test::fileExists(home + "/.config/systemd/user/ZAVRIN.service"));
    size_t folders = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
        if (!entry.is_directory() || entry.is_symlink())
            continue;
        ++folders;
        EXPECT_EQ(modeOf(entry.path().string()) & 022, 0u) << entry.path();
    }
    EXPECT_GE(folders, 6u) << "the install made its folders elsewhere";
}

TEST(InstallAction, ZavrinctlBesideTheProgramGoesWithItAndIsNotNeeded) {
    for (const bool beside : {true, false}) {
        SCOPED_TRACE(beside ? "zavrinctl beside the program" : "no zavrinctl");
        test::SetupWorld world;
        const std::string companion = world.root.file("zavrinctl");
        if (beside) {
            test::writeFile(companion, "#!/bin/sh\necho the companion\n");
            ASSERT_EQ(::chmod(companion.c_str(), 0750), 0);
        }
        InstallChoices choices;
        choices.directory = world.root.file("opt/Halvernstack ZAVRIN 1.0");
        AppSettings settings;
        const InstallOutcome outcome = performInstall(choices, settings, world.environment);
        ASSERT_TRUE(outcome.copied);
        const std::string installed = outcome.directory + "zavrinctl";
        EXPECT_EQ(test::fileExists(installed), beside);
        if (beside) {
            EXPECT_EQ(test::readFile(installed), test::readFile(companion));
            EXPECT_EQ(modeOf(installed), 0755u);
        }
        EXPECT_TRUE(test::fileExists(outcome.targetPath + ".QKX"));
    }
}

// The entries show the program icon: it goes into the icon theme of the users the entries are for
// (and only when there is an entry to show it), in every size, and the entries pass the
// desktop's own validator.
TEST(InstallAction, EntriesNameTheIconInstalledInTheThemeOfTheirUsers) {
    struct Case {
        bool allUsers;
        bool entries;
    };
    for (const Case c : {Case{false, true}, Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(std::string(c.allUsers ? "all users" : "this user") +
                     (c.entries ? "" : ", no entries"));
        test::SetupWorld world;
        InstallChoices choices;
        choices.directory = world.root.file("opt/Halvernstack ZAVRIN 1.0");
        choices.allUsers = c.allUsers;
        choices.desktopEntry = choices.startMenuEntry = c.entries;
        AppSettings settings;
        const InstallOutcome outcome = performInstall(choices, settings, world.environment);
        ASSERT_TRUE(outcome.copied);

        const SpecialFolders& folders = world.environment.folders;
        const std::string theme = c.allUsers ? folders.commonIcons : folders.icons;
        const std::string other = c.allUsers ? folders.icons : folders.commonIcons;
        const std::vector<std::string> files = programIconFiles(theme);
        ASSERT_EQ(files.size(), 9u);
        EXPECT_EQ(files.front(), theme + "/hicolor/16x16/apps/zavrin.png");
        EXPECT_EQ(files.back(), theme + "/hicolor/scalable/apps/zavrin.svg");
        for (const std::string& file : files) {
            EXPECT_EQ(test::fileExists(file), c.entries) << file;
            if (c.entries) {
                EXPECT_EQ(modeOf(file), 0644u) << file;
            }
        }
        if (c.entries) {
            const QImage large(QString::fromStdString(theme + "/hicolor/256x256/apps/zavrin.png"));
            EXPECT_EQ(large.size(), QSize(256, 256));
        }
        for (const std::string& file : programIconFiles(other))
            EXPECT_FALSE(test::fileExists(file)) << file;
        if (!c.entries)
            continue;

        const std::string menu = c.allUsers ? folders.commonPrograms : folders.programs;
        const std::string entry = menu + "/" + test::entryName;
        const std::string text = test::readFile(entry);
        EXPECT_NE(text.find("\nIcon=zavrin\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\nCategories=Network;\n"), std::string::npos) << text;
        // The window class Qt gives the windows: the application's name.
        EXPECT_NE(
            text.find("\nStartupWMClass=" + QApplication::applicationName().toStdString() + "\n"),
            std::string::npos)
            << text;
        if (runCommand({"desktop-file-validate", "--version"}) != 0) {
            std::puts("desktop-file-validate missing (Debian package desktop-file-utils)");
            continue;
        }
        const std::string report = world.root.file("validate.txt");
        EXPECT_EQ(runCommand({"/bin/sh", "-c", "desktop-file-validate \"$1\" >\"$2\" 2>&1", "sh",
                              entry, report}),
                  0);
        EXPECT_EQ(test::readFile(report), "") << "no error, warning or hint";
    }
}

// Nothing at all: no folder, no copy, no entry, no key, no unit.
void expectNothingWritten(const test::SetupWorld& world, const std::string& folder) {
    EXPECT_FALSE(test::fileExists(folder)) << folder;
    EXPECT_FALSE(test::fileExists(world.root.file("keystore")));
    EXPECT_FALSE(test::fileExists(world.root.file("units")));
    EXPECT_FALSE(test::fileExists(world.root.file("folders")));
}

// The home that the per-user places come from is a shared folder another user prepared: a
// Desktop link into the login autostart folder, a 0777 install folder; or there is none.
TEST(InstallAction, WithoutAHomeOfItsOwnNothingIsInstalledOrWrittenThroughAPlantedLink) {
    test::TemporaryDirectory attacker;
    const std::string shared = attacker.file("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    const std::string autostart = attacker.file("autostart");
    ASSERT_EQ(::mkdir(autostart.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(autostart.c_str(), (shared + "/Desktop").c_str()), 0);
    const std::string openFolder = shared + "/.local/opt/Halvernstack ZAVRIN 1.0";
    std::filesystem::create_directories(openFolder);
    ASSERT_EQ(::chmod(openFolder.c_str(), 0777), 0);

    test::ScopedVariable desktopDir("XDG_DESKTOP_DIR", std::nullopt);
    test::ScopedVariable configHome("XDG_CONFIG_HOME", std::nullopt);
    test::ScopedVariable dataHome("XDG_DATA_HOME", std::nullopt);
    for (const std::string& home : {shared, attacker.file("missing")}) {
        SCOPED_TRACE("HOME=" + home);
        test::ScopedVariable variable("HOME", home);
        test::SetupWorld world;
        world.environment.folders = SpecialFolders::forThisUser();
        EXPECT_FALSE(world.environment.folders.home.usable());
        for (const std::string& directory : {openFolder, world.root.file("inst")}) {
            InstallChoices choices;
            choices.directory = directory;
            choices.registerService = true;
            AppSettings settings;
            const InstallOutcome outcome = performInstall(choices, settings, world.environment);
            EXPECT_EQ(outcome.refused, InstallOutcome::Refusal::NoHome);
            EXPECT_FALSE(outcome.copied);
        }
        EXPECT_TRUE(std::filesystem::is_empty(autostart)) << "written through the Desktop link";
        EXPECT_TRUE(std::filesystem::is_empty(openFolder)) << "installed into the 0777 folder";
        expectNothingWritten(world, world.root.file("inst"));
    }
}

TEST(InstallAction, AFolderThatIsNotUtf8IsRefusedBeforeAnythingIsWritten) {
    for (const std::string name : {"J\xF6rg", "caf\xC3", "\xED\xA0\x80surrogate", "\xC0\xAFlong"}) {
        SCOPED_TRACE(name);
        test::SetupWorld world;
        const std::string folder = world.root.file(name);
        InstallChoices choices;
        choices.directory = folder + "/opt";
        choices.registerService = true;
        AppSettings settings;
        const InstallOutcome outcome = performInstall(choices, settings, world.environment);
        EXPECT_EQ(outcome.refused, InstallOutcome::Refusal::NotUtf8);
        EXPECT_FALSE(outcome.copied);
        expectNothingWritten(world, folder);
        EXPECT_TRUE(world.systemctlCalls.empty());
    }
}

TEST(InstallAction, ASettingsLinkAtTheNewFileIsReplacedNotWrittenThrough) {
    test::SetupWorld world;
    const std::string folder = world.root.file("inst");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    // A root-only file another user wants overwritten, and the link to it at the settings name.
    const std::string victim = world.root.file("victim");
    test::writeFile(victim, "precious");
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    const std::string settingsFile = folder + "/HalvernstackZAVRINv1.0.QKX";
    ASSERT_EQ(::symlink(victim.c_str(), settingsFile.c_str()), 0);

    InstallChoices choices;
    choices.directory = folder;
    AppSettings settings;
    settings.language = languageGerman;
    applyDefaultSettings(settings);
    ASSERT_TRUE(performInstall(choices, settings, world.environment).copied);

    EXPECT_EQ(test::readFile(victim), "precious");
    EXPECT_EQ(modeOf(victim), 0600u);
    struct stat info {};
    ASSERT_EQ(::lstat(settingsFile.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    AppSettings stored;
    test::ScriptedLoadUi ui;
    loadSettings(stored, ui, settingsFile);
    EXPECT_TRUE(ui.steps.empty());
    EXPECT_EQ(stored.language, languageGerman);
}

} // namespace
} // namespace zavrin
