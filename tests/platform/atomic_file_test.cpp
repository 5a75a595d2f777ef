#include "platform/atomic_file.h"
#include "support/file_system_support.h"
#include "support/test_support.h"

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace zavrin;
using namespace zavrin::test;

namespace {

int entriesIn(const std::string& folder) {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

mode_t modeOf(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

struct stat statusOf(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info;
}

// The user's own file may be written by anyone in the folder's check below.
void openFolderToEveryone(const TemporaryDirectory& directory) {
    ::chmod(directory.path().c_str(), 0755);
}

} // namespace

TEST(AtomicFile, ReplacesTheOldFileWithTheGivenMode) {
    TemporaryDirectory directory;
    const std::string path = directory.file("unit");
    writeFile(path, "old contents, longer than the new");
    ASSERT_TRUE(writeFileAtomically(path, "new", 0700).ok());
    EXPECT_EQ(readFile(path), "new");
    EXPECT_EQ(modeOf(path), 0700u);
    EXPECT_EQ(entriesIn(directory.path()), 1) << "no temporary file stays behind";
}

TEST(AtomicFile, KeepLeavesAnExistingFileAndFailsWithExists) {
    TemporaryDirectory directory;
    const std::string path = directory.file("ZAVRIN.service");
    writeFile(path, "first");
    const SysResult result = writeFileAtomically(path, "second", 0644, ExistingFile::Keep);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.error(), EEXIST);
    EXPECT_EQ(readFile(path), "first");
    EXPECT_EQ(entriesIn(directory.path()), 1);

    const std::string fresh = directory.file("other.service");
    ASSERT_TRUE(writeFileAtomically(fresh, "made", 0644, ExistingFile::Keep).ok());
    EXPECT_EQ(readFile(fresh), "made");
    EXPECT_EQ(entriesIn(directory.path()), 2);
}

TEST(AtomicFile, PlantedLinkIsReplacedNotWrittenThrough) {
    TemporaryDirectory directory;
    const std::string victim = directory.file("victim");
    writeFile(victim, "precious");
    const std::string path = directory.file("script.sh");
    ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
    ASSERT_TRUE(writeFileAtomically(path, "#!/bin/sh\n", 0700).ok());
    EXPECT_EQ(readFile(victim), "precious");
    EXPECT_EQ(readFile(path), "#!/bin/sh\n");
    EXPECT_FALSE(std::filesystem::is_symlink(path));
}

TEST(AtomicFile, MissingFolderFailsAndCreatesNothing) {
    TemporaryDirectory directory;
    const SysResult result =
        writeFileAtomically(directory.file("missing/file"), "x", 0644, ExistingFile::Replace);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.error(), ENOENT);
    EXPECT_EQ(entriesIn(directory.path()), 0);
}

TEST(AtomicFile, CopyFromADescriptorTakesTheWholeSource) {
    TemporaryDirectory directory;
    std::string bytes;
    for (int i = 0; bytes.size() < 300000; ++i)
        bytes += std::to_string(i) + ",";
    const std::string source = directory.file("source");
    writeFile(source, bytes);
    const std::string target = directory.file("copy");
    writeFile(target, "old copy");
    const UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(writeFileAtomically(target, in, 0755).ok());
    EXPECT_EQ(readFile(target), bytes);
    EXPECT_EQ(modeOf(target), 0755u);
    EXPECT_EQ(entriesIn(directory.path()), 2);
}

TEST(AtomicFile, UpdateWritesThroughLinksToTheirTarget) {
    struct Case {
        const char* name;
        bool absolute;   // the link names the target by its absolute path
        bool secondLink; // the link leads to another link in a sub-folder first
        bool targetExists;
    };
    for (const Case c :
         {Case{"relative link", false, false, true}, Case{"absolute link", true, false, true},
          Case{"link to a link in another folder", false, true, true},
          Case{"link to a file not yet there", false, false, false}}) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory directory;
        const std::string target = directory.file("target.QKX");
        if (c.targetExists) {
            writeFile(target, "old settings");
            ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        }
        std::string linkText = c.absolute ? target : "target.QKX";
        if (c.secondLink) {
            std::filesystem::create_directory(directory.file("sub"));
            ASSERT_EQ(::symlink("../target.QKX", directory.file("sub/hop").c_str()), 0);
            linkText = "sub/hop";
        }
        const std::string path = directory.file("zavrin.QKX");
        ASSERT_EQ(::symlink(linkText.c_str(), path.c_str()), 0);

        ASSERT_TRUE(writeFileAtomically(path, "new settings", 0644, ExistingFile::Update).ok());
        EXPECT_TRUE(std::filesystem::is_symlink(path));
        EXPECT_EQ(std::filesystem::read_symlink(path).string(), linkText);
        EXPECT_EQ(readFile(target), "new settings");
        EXPECT_EQ(modeOf(target), c.targetExists ? 0640u : 0644u);
        EXPECT_EQ(entriesIn(directory.path()), c.secondLink ? 3 : 2) << "no temporary file";
    }
}

TEST(AtomicFile, UpdateRefusesALoopOfLinks) {
    TemporaryDirectory directory;
    ASSERT_EQ(::symlink("b", directory.file("a").c_str()), 0);
    ASSERT_EQ(::symlink("a", directory.file("b").c_str()), 0);
    const SysResult result =
        writeFileAtomically(directory.file("a"), "x", 0644, ExistingFile::Update);
    EXPECT_EQ(result.error(), ELOOP);
    EXPECT_EQ(entriesIn(directory.path()), 2);
}

TEST(AtomicFile, UpdateKeepsModeAndOwnerOfTheReplacedFile) {
    TemporaryDirectory directory;
    const std::string path = directory.file("zavrin.QKX");
    writeFile(path, "old");
    handToUnprivileged(path);
    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
    const struct stat before = statusOf(path);

    ASSERT_TRUE(writeFileAtomically(path, "new", 0644, ExistingFile::Update).ok());
    const struct stat after = statusOf(path);
    EXPECT_EQ(readFile(path), "new");
    EXPECT_EQ(after.st_mode & 07777, 0604u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_NE(after.st_ino, before.st_ino) << "written through a temporary file";
    EXPECT_EQ(entriesIn(directory.path()), 1);
}

TEST(AtomicFile, UpdateLeavesAReadOnlyFileAsItWas) {
    // Root may write anything; a file without any write bit counts as not writable all the same.
    TemporaryDirectory directory;
    const std::string path = directory.file("zavrin.QKX");
    writeFile(path, "frozen by its user");
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    const struct stat before = statusOf(path);

    const SysResult result = writeFileAtomically(path, "new", 0644, ExistingFile::Update);
    EXPECT_EQ(result.error(), EACCES);
    EXPECT_EQ(readFile(path), "frozen by its user");
    EXPECT_EQ(statusOf(path).st_ino, before.st_ino);
    EXPECT_EQ(modeOf(path), 0444u);
    EXPECT_EQ(entriesIn(directory.path()), 1);
}

TEST(AtomicFile, UpdateLeavesAFileOfAnotherUserInTheUsersFolderAlone) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a file of another user";
    // The folder lets the user replace any file in it; the file itself is not the user's to write.
    TemporaryDirectory directory;
    openFolderToEveryone(directory);
    const std::string folder = directory.file("shared");
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    const std::string path = folder + "/zavrin.QKX";
    writeFile(path, "root's settings");
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);

    const int result = runUnprivileged([&] {
        return writeFileAtomically(path, "new", 0644, ExistingFile::Update).error() == EACCES ? 0
                                                                                              : 1;
    });
    ASSERT_NE(result, couldNotDropRights) << "could not become an unprivileged user";
    EXPECT_EQ(result, 0) << "the save did not fail with EACCES";
    EXPECT_EQ(readFile(path), "root's settings");
    EXPECT_EQ(statusOf(path).st_uid, 0u);
    EXPECT_EQ(entriesIn(folder), 1);
}

TEST(AtomicFile, UpdateRewritesInPlaceWhereNoTemporaryCanBeMade) {
    // A folder the user may not write, with a file the user may write.
    TemporaryDirectory directory;
    openFolderToEveryone(directory);
    const std::string folder = directory.file("read-only");
    std::filesystem::create_directory(folder);
    const std::string path = folder + "/zavrin.QKX";
    writeFile(path, "old settings, longer than the new ones");
    handToUnprivileged(path);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    const struct stat before = statusOf(path);

    const int result = runUnprivileged(
        [&] { return writeFileAtomically(path, "new", 0644, ExistingFile::Update).ok() ? 0 : 1; });
    ::chmod(folder.c_str(), 0755);
    ASSERT_NE(result, couldNotDropRights) << "could not become an unprivileged user";
    EXPECT_EQ(result, 0) << "the save failed";
    const struct stat after = statusOf(path);
    EXPECT_EQ(readFile(path), "new");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(entriesIn(folder), 1);
}

TEST(AtomicFile, UpdateRewritesInPlaceWhereTheFileSystemHasNoRoomForANewFile) {
    SmallFileSystem fs("size=64k,nr_inodes=2"); // its root folder and one file
    if (!fs.mounted())
        GTEST_SKIP() << fs.skipReason();
    const std::string path = fs.file("zavrin.QKX");
    writeFile(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    const struct stat before = statusOf(path);
    ASSERT_TRUE(writeFileAtomically(path, "new settings", 0644, ExistingFile::Update).ok());
    EXPECT_EQ(readFile(path), "new settings");
    EXPECT_EQ(statusOf(path).st_ino, before.st_ino);
    EXPECT_EQ(modeOf(path), 0600u);
}

TEST(AtomicFile, UpdateKeepsTheOwnerOfAFileOfAnotherUserByWritingInPlace) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a file of another user";
    // The user may write the file and create files beside it, but a new file would be the user's.
    TemporaryDirectory directory;
    openFolderToEveryone(directory);
    const std::string folder = directory.file("users");
    std::filesystem::create_directory(folder);
    handToUnprivileged(folder);
    const std::string path = folder + "/zavrin.QKX";
    writeFile(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    const struct stat before = statusOf(path);

    const int result = runUnprivileged(
        [&] { return writeFileAtomically(path, "new", 0644, ExistingFile::Update).ok() ? 0 : 1; });
    ASSERT_NE(result, couldNotDropRights) << "could not become an unprivileged user";
    EXPECT_EQ(result, 0) << "the save failed";
    const struct stat after = statusOf(path);
    EXPECT_EQ(readFile(path), "new");
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0666u);
    EXPECT_EQ(entriesIn(folder), 1);
}

TEST(AtomicFile, FullDiskLeavesTheOldFileWhole) {
    struct Case {
        const char* name;
        const char* options;
        ExistingFile existing;
    };
    for (const Case c : {Case{"replace", "size=64k", ExistingFile::Replace},
                         Case{"update through a temporary file", "size=64k", ExistingFile::Update},
                         // Room for the old file and the filler only: the file is written in
                         // place, and the reservation fails before anything is overwritten.
                         Case{"update in place", "size=64k,nr_inodes=3", ExistingFile::Update}}) {
        SCOPED_TRACE(c.name);
        SmallFileSystem fs(c.options);
        if (!fs.mounted())
            GTEST_SKIP() << fs.skipReason();
        const std::string path = fs.file("zavrin.QKX");
        const std::string old(3000, 'o');
        writeFile(path, old);
        ASSERT_TRUE(fs.fillWith("filler"));

        const SysResult result =
            writeFileAtomically(path, std::string(20000, 'n'), 0644, c.existing);
        EXPECT_EQ(result.error(), ENOSPC);
        EXPECT_EQ(readFile(path), old);
        EXPECT_EQ(entriesIn(fs.path()), 2) << "no temporary file stays behind";
    }
}
