#include "platform/desktop_entry.h"
#include "platform/special_folders.h"
#include "support/test_support.h"

#include <cstdlib>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

// Reads an Exec value back the way a desktop reads it: undo the string escaping, then the
// quoting. Returns the one argument, or "<more than one word>".
std::string execArgument(const std::string& value) {
    std::string unescaped;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            unescaped += next == 'n' ? '\n' : next == 's' ? ' ' : next;
        } else {
            unescaped += value[i];
        }
    }
    if (unescaped.size() < 2 || unescaped.front() != '"' || unescaped.back() != '"')
        return "<more than one word>";
    std::string argument;
    for (size_t i = 1; i + 1 < unescaped.size(); ++i) {
        char c = unescaped[i];
        if (c == '\\')
            c = unescaped[++i];
        else if (c == '"')
            return "<more than one word>";
        else if (c == '%' && unescaped[i + 1] == '%')
            ++i;
        argument += c;
    }
    return argument;
}

TEST(DesktopEntry, TargetIsOneArgumentWhateverItHolds) {
    for (const std::string target :
         {"/opt/Halvernstack ZAVRIN 1.0/HalvernstackZAVRINv1.0", "/opt/a\"b/c", "/opt/$HOME/`id`",
          "/opt/back\\slash/x", "/opt/100%/x %f", "/opt/it's"}) {
        const std::string text =
            desktopEntryText("Halvernstack ZAVRIN 1.0", "Halvernstack ZAVRIN", target);
        const size_t start = text.find("\nExec=") + 6;
        const std::string exec = text.substr(start, text.find('\n', start) - start);
        EXPECT_EQ(execArgument(exec), target) << exec;
    }
}

TEST(DesktopEntry, FileHasTheEntryAndIsExecutable) {
    test::TemporaryDirectory root;
    const std::string folder = root.file("missing/applications");
    ASSERT_TRUE(writeDesktopEntry(folder, "Halvernstack ZAVRIN 1.0.desktop", "Halvernstack ZAVRIN",
                                  "/opt/x/HalvernstackZAVRINv1.0"));
    const std::string path = folder + "/Halvernstack ZAVRIN 1.0.desktop";
    EXPECT_EQ(test::readFile(path), "[Desktop Entry]\n"
                                    "Type=Application\n"
                                    "Name=Halvernstack ZAVRIN 1.0\n"
                                    "Comment=Halvernstack ZAVRIN\n"
                                    "Exec=\"/opt/x/HalvernstackZAVRINv1.0\"\n"
                                    "Icon=zavrin\n"
                                    "Categories=Network;\n"
                                    "StartupWMClass=Halvernstack ZAVRIN\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    // Written again, it is replaced, not appended to.
    ASSERT_TRUE(writeDesktopEntry(folder, "Halvernstack ZAVRIN 1.0.desktop", "d", "/t"));
    EXPECT_EQ(test::readFile(path).find("/opt/x"), std::string::npos);
}

TEST(DesktopEntry, NoEntryIsWrittenWithBytesThatAreNotUtf8) {
    test::TemporaryDirectory root;
    const std::string folder = root.file("applications");
    for (const std::string target :
         {"/home/J\xF6rg/opt/HalvernstackZAVRINv1.0", "/home/x\xC3/HalvernstackZAVRINv1.0"}) {
        EXPECT_FALSE(writeDesktopEntry(folder, "Halvernstack ZAVRIN 1.0.desktop",
                                       "Halvernstack ZAVRIN", target));
        EXPECT_FALSE(test::fileExists(folder + "/Halvernstack ZAVRIN 1.0.desktop"));
    }
    // A folder that does not exist for this user is no place for one either.
    EXPECT_FALSE(writeDesktopEntry("", "Halvernstack ZAVRIN 1.0.desktop", "d", "/opt/x/y"));
    EXPECT_FALSE(test::fileExists("/Halvernstack ZAVRIN 1.0.desktop"));
    // UTF-8 beyond ASCII is fine.
    EXPECT_TRUE(writeDesktopEntry(folder, "Halvernstack ZAVRIN 1.0.desktop", "d",
                                  "/home/J\xC3\xB6rg/HalvernstackZAVRINv1.0"));
}

TEST(SpecialFolders, UnderARootEveryFolderStaysInside) {
    const SpecialFolders folders = SpecialFolders::under("/tmp/r");
    for (const auto id :
         {SpecialFolder::Programs, SpecialFolder::Desktop, SpecialFolder::CommonPrograms,
          SpecialFolder::CommonDesktop, SpecialFolder::ProgramFiles})
        EXPECT_EQ(folders.path(id).rfind("/tmp/r/", 0), 0u);
    EXPECT_NE(folders.programs, folders.commonPrograms);
}

TEST(SpecialFolders, XdgLocationsFollowTheEnvironment) {
    test::TemporaryDirectory home;
    test::writeFile(home.file("user-dirs.dirs"),
                    "# comment\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    unsetenv("XDG_DESKTOP_DIR");
    SpecialFolders folders = SpecialFolders::forThisUser();
    EXPECT_EQ(folders.desktop, home.path() + "/Schreibtisch");
    EXPECT_EQ(folders.commonDesktop, folders.desktop);
    EXPECT_EQ(folders.programs, home.path() + "/.local/share/applications");
    EXPECT_EQ(folders.commonPrograms, "/usr/local/share/applications");
    EXPECT_EQ(folders.programFiles, ::geteuid() == 0 ? "/opt" : home.path() + "/.local/opt");
    setenv("XDG_DESKTOP_DIR", "/elsewhere/Desk", 1);
    setenv("XDG_DATA_HOME", "/data", 1);
    folders = SpecialFolders::forThisUser();
    EXPECT_EQ(folders.desktop, "/elsewhere/Desk");
    EXPECT_EQ(folders.programs, "/data/applications");
    unsetenv("XDG_DESKTOP_DIR");
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", savedHome.c_str(), 1);
}

} // namespace
} // namespace zavrin
