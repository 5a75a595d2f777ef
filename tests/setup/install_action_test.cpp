#include "setup/install_action.h"
#include "setup_test_support.h"
#include "storage/app_settings.h"

#include <sys/stat.h>
#include <unistd.h>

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

} // namespace
} // namespace zavrin
