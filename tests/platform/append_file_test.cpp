#include "platform/append_file.h"
#include "support/file_system_support.h"
#include "support/test_support.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace zavrin;
using namespace zavrin::test;

namespace {

TEST(AppendFile, CreatesAndAppendsWithoutTruncating) {
    TemporaryDirectory directory;
    const std::string path = directory.file("events.log");
    ASSERT_TRUE(appendToFile(path, "\r\none").ok());
    ASSERT_TRUE(appendToFile(path, "\r\ntwo").ok());
    EXPECT_EQ(readFile(path), "\r\none\r\ntwo");
}

TEST(AppendFile, MissingFolderFailsAndCreatesNothing) {
    TemporaryDirectory directory;
    EXPECT_EQ(appendToFile(directory.file("absent/events.log"), "\r\nline").error(), ENOENT);
    EXPECT_FALSE(fileExists(directory.file("absent")));
}

// What zavrinctl's logging says before the first batch would fail; nothing is created.
TEST(AppendFile, TheCheckNamesWhatStopsTheFileAndChangesNothing) {
    TemporaryDirectory directory;
    writeFile(directory.file("plain"), "x");
    ::mkdir(directory.file("folder").c_str(), 0755);
    struct Case {
        std::string path;
        std::string text; // empty: the file can be written
    };
    const Case cases[] = {
        {directory.file("new.log"), ""},
        {directory.file("plain"), ""},
        {directory.file("absent/events.log"),
         "folder " + directory.file("absent") + ": No such file or directory"},
        {directory.file("plain/events.log"),
         "folder " + directory.file("plain") + ": Not a directory"},
        {directory.file("folder"), "open " + directory.file("folder") + ": Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const SysResult checked = checkAppendable(c.path);
        EXPECT_EQ(checked.ok() ? std::string() : checked.text(), c.text);
    }
    EXPECT_FALSE(fileExists(directory.file("new.log")));
}

TEST(AppendFile, WriteThatDoesNotFitLeavesTheFileAsItWas) {
    SmallFileSystem fs("size=64k");
    if (!fs.mounted())
        GTEST_SKIP() << fs.skipReason();
    const std::string path = fs.file("events.log");
    ASSERT_TRUE(appendToFile(path, "\r\nbefore").ok());
    ASSERT_TRUE(fs.fillWith("filler"));
    // Most of a page is still free in the log file's own last page: part of the batch fits.
    std::string batch;
    while (batch.size() < 20000)
        batch += "\r\nline " + std::to_string(batch.size());

    EXPECT_EQ(appendToFile(path, batch).error(), ENOSPC);
    // Sizes only: a failure would print 20 kB otherwise.
    EXPECT_EQ(readFile(path).size(), 8u) << "no part of the batch stays";

    ASSERT_EQ(::unlink(fs.file("filler").c_str()), 0);
    ASSERT_TRUE(appendToFile(path, batch).ok());
    EXPECT_TRUE(readFile(path) == "\r\nbefore" + batch);
}

} // namespace
