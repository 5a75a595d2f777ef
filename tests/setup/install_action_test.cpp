#include "platform/command_runner.h"
#include "setup/install_action.h"
#include "setup_test_support.h"
#include "storage/app_settings.h"

#include <cstdio>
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

} // namespace
} // namespace zavrin
