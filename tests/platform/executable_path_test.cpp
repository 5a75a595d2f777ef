#include "platform/executable_path.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace zavrin {
namespace {

TEST(ExecutablePath, SettingsFileSitsBesideTheExecutable) {
    struct Case {
        const char* executable;
        const char* settings;
    };
    const Case cases[] = {
        {"/opt/Halvernstack ZAVRIN 1.0/HalvernstackZAVRINv1.0",
         "/opt/Halvernstack ZAVRIN 1.0/HalvernstackZAVRINv1.0.QKX"},
        {"/usr/bin/zavrin", "/usr/bin/zavrin.QKX"},
        {"/home/a/prog.exe", "/home/a/prog.QKX"},
        {"/home/a/PROG.EXE", "/home/a/PROG.QKX"},
        {"/home/a/prog.Exe", "/home/a/prog.QKX"},
        {"/home/a/prog.exe.bak", "/home/a/prog.exe.bak.QKX"},
        {"/home/a/exe", "/home/a/exe.QKX"},
        {".exe", ".QKX"},
        {"", ".QKX"},
    };
    for (const Case& item : cases)
        EXPECT_EQ(settingsPathFor(item.executable), item.settings) << item.executable;
}

TEST(ExecutablePath, NamesTheRunningProgram) {
    const std::string path = executablePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    EXPECT_NE(path.find("executable_path_test"), std::string::npos) << path;
    EXPECT_TRUE(test::fileExists(path));
}

} // namespace
} // namespace zavrin
