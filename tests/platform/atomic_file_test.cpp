#include "platform/atomic_file.h"
#include "support/test_support.h"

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
