// One owner per lock file: a second taker waits and then finds it busy, the lock ends with its
// holder (also a killed one), and nothing but a private regular file of this user or root is one.
#include "platform/file_lock.h"
#include "support/file_system_support.h"
#include "support/test_support.h"

#include <cerrno>
#include <functional>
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

TEST(FileLock, AMissingFileIsCreatedOnlyWhenAsked) {
    test::TemporaryDirectory folder;
    const FileLock absent = FileLock::take(folder.file("none.lock"), 0ms, FileLock::Create::No);
    EXPECT_EQ(absent.status(), FileLock::Status::Failed);
    EXPECT_EQ(absent.result().error(), ENOENT);
    EXPECT_FALSE(test::fileExists(folder.file("none.lock")));
}

// Whatever else stands at the lock's name is refused at once, saying what it is, and nothing
// at the end of a link is made or locked.
TEST(FileLock, AnythingButAPrivateRegularFileIsRefusedAtOnce) {
    struct Case {
        const char* name;
        std::function<void(const std::string& lock, const std::string& target)> plant;
        FileLock::Create create;
        const char* says;
    };
    const std::vector<Case> cases{
        {"a link to a missing file",
         [](const std::string& lock, const std::string& target) {
             ASSERT_EQ(::symlink(target.c_str(), lock.c_str()), 0);
         },
         FileLock::Create::Yes, "it is a link"},
        {"a link to a file",
         [](const std::string& lock, const std::string& target) {
             test::writeFile(target, "");
             ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
             ASSERT_EQ(::symlink(target.c_str(), lock.c_str()), 0);
         },
         FileLock::Create::No, "it is a link"},
        {"a folder",
         [](const std::string& lock, const std::string&) {
             ASSERT_EQ(::mkdir(lock.c_str(), 0700), 0);
         },
         FileLock::Create::Yes, "it is a folder"},
        {"a FIFO (no reader, no writer)",
         [](const std::string& lock, const std::string&) {
             ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
         },
         FileLock::Create::Yes, "it is a FIFO"},
        {"a file others may read",
         [](const std::string& lock, const std::string&) {
             test::writeFile(lock, "");
             ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
         },
         FileLock::Create::Yes, "other users may open it (mode 0644) and so hold it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryDirectory folder;
        const std::string lock = folder.file("settings.QKX.lock");
        const std::string target = folder.file("elsewhere");
        c.plant(lock, target);
        const bool targetExisted = test::fileExists(target);
        const auto before = std::chrono::steady_clock::now();
        const FileLock taken = FileLock::take(lock, 5s, c.create);
        EXPECT_LT(std::chrono::steady_clock::now() - before, 4s) << "it was waited on";
        EXPECT_EQ(taken.status(), FileLock::Status::Refused);
        EXPECT_EQ(taken.result().text(),
                  "lock " + lock + ": " + c.says + ", so it is no lock file");
        EXPECT_EQ(test::fileExists(target), targetExisted) << "the link's target was created";
    }
}

// A lock file this process may not open for writing is not locked through (whoever may only
// read it could otherwise hold it): the caller learns so, and the file stays free.
TEST(FileLock, ALockFileThatCannotBeOpenedForWritingIsNotTaken) {
    test::TemporaryDirectory folder;
    if (::geteuid() == 0) {
        ::chmod(folder.path().c_str(), 0755);
        const std::string lock = folder.file("root.lock");
        test::writeFile(lock, "");
        ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
        // The other user's view: root's file, readable but not writable.
        const int seen = test::runUnprivileged([&lock] {
            const FileLock taken = FileLock::take(lock, 0ms);
            return taken.status() == FileLock::Status::Unwritable &&
                           taken.result().text() == "open " + lock + ": Permission denied"
                       ? 0
                       : 1;
        });
        EXPECT_EQ(seen, 0);
        // Another user's file is refused, open or not.
        const std::string theirs = folder.file("theirs.lock");
        test::writeFile(theirs, "");
        ASSERT_EQ(::chmod(theirs.c_str(), 0600), 0);
        test::handToUnprivileged(theirs);
        const FileLock foreign = FileLock::take(theirs, 0ms);
        EXPECT_EQ(foreign.status(), FileLock::Status::Refused);
        EXPECT_EQ(foreign.result().text(), "lock " + theirs +
                                               ": it belongs to another user (uid 65534), so it "
                                               "is no lock file");
        return;
    }
    const std::string lock = folder.file("read-only.lock");
    test::writeFile(lock, "");
    ASSERT_EQ(::chmod(lock.c_str(), 0400), 0);
    const FileLock taken = FileLock::take(lock, 0ms);
    EXPECT_EQ(taken.status(), FileLock::Status::Unwritable);
    ASSERT_EQ(::chmod(folder.path().c_str(), 0500), 0);
    const FileLock unmade = FileLock::take(folder.file("new.lock"), 0ms);
    EXPECT_EQ(unmade.status(), FileLock::Status::Unwritable);
    ::chmod(folder.path().c_str(), 0700);
}

} // namespace
} // namespace zavrin
