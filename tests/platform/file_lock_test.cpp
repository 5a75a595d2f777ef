// One owner per lock file: a second taker waits and then finds it busy, the lock ends with its
// holder (also a killed one), and a link planted as the lock file is never followed.
#include "platform/file_lock.h"
#include "support/test_support.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

using namespace std::chrono_literals;

TEST(FileLock, OneHolderAtATimeAndTheLockEndsWithItsHolder) {
    test::TemporaryDirectory folder;
    const std::string path = folder.file("settings.QKX.lock");
    {
        const FileLock first = FileLock::take(path, 0ms);
        ASSERT_TRUE(first.held()) << first.result().text();
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        const FileLock second = FileLock::take(path, 50ms);
        EXPECT_EQ(second.status(), FileLock::Status::Busy);
        EXPECT_NE(second.result().text().find("Resource temporarily unavailable"),
                  std::string::npos)
            << second.result().text();
        EXPECT_EQ(FileLock::take(path, 0ms, FileLock::Create::No).status(), FileLock::Status::Busy);
    }
    EXPECT_TRUE(FileLock::take(path, 0ms).held()) << "released with its holder";

    // A holder that is killed leaves the file, but not the lock.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const FileLock held = FileLock::take(path, 0ms);
        ::pause();
        ::_exit(held.held() ? 0 : 1);
    }
    EXPECT_TRUE(test::waitFor(
        [&] { return FileLock::take(path, 0ms).status() == FileLock::Status::Busy; }, 10s));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(FileLock::take(path, 0ms).held());
}

TEST(FileLock, AMissingFileIsCreatedOnlyWhenAskedAndALinkIsNotFollowed) {
    test::TemporaryDirectory folder;
    const FileLock absent = FileLock::take(folder.file("none.lock"), 0ms, FileLock::Create::No);
    EXPECT_EQ(absent.status(), FileLock::Status::Failed);
    EXPECT_FALSE(test::fileExists(folder.file("none.lock")));

    const std::string target = folder.file("elsewhere");
    ASSERT_EQ(::symlink(target.c_str(), folder.file("planted.lock").c_str()), 0);
    const FileLock planted = FileLock::take(folder.file("planted.lock"), 0ms);
    EXPECT_EQ(planted.status(), FileLock::Status::Failed);
    EXPECT_FALSE(test::fileExists(target)) << "the link's target was created";
}

} // namespace
} // namespace zavrin
