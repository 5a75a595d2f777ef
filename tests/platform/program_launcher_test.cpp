#include "platform/program_launcher.h"
#include "support/test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

TEST(ProgramLauncher, ParametersSplitLikeACommandLine) {
    struct Case {
        std::string text;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {" NoInstall", {"NoInstall"}},
        {"", {}},
        {"  a   b ", {"a", "b"}},
        {"\"http://host/x y\"", {"http://host/x y"}},
        {"-x \"two words\" \"\"", {"-x", "two words", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(splitParameters(c.text), c.arguments);
    }
}

TEST(ProgramLauncher, AddressesGoToTheDesktopOpener) {
    struct Case {
        LaunchRequest request;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {{"mailto:support@example.invalid", "", ""},
         {"xdg-open", "mailto:support@example.invalid"}},
        {{"explorer.exe", "\"http://updates.example.invalid/ZAVRIN.html\"", ""},
         {"xdg-open", "http://updates.example.invalid/ZAVRIN.html"}},
        {{"EXPLORER.EXE", "\"https://a\"", ""}, {"xdg-open", "https://a"}},
        {{"/tmp/uninstall.sh", "", ""}, {"/bin/sh", "/tmp/uninstall.sh"}},
        {{"/opt/x/prog", " NoInstall", ""}, {"/opt/x/prog", "NoInstall"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.file);
        const SpawnPlan plan = planLaunch(c.request);
        EXPECT_EQ(plan.arguments, c.arguments);
    }
}

// A program that writes its arguments and working folder into a file beside it.
std::string writeRecorder(const test::TemporaryDirectory& dir, const std::string& name) {
    const std::string path = dir.file(name);
    test::writeFile(path, "#!/bin/sh\n"
                          "{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; } > \"" +
                              dir.file("ran.txt") +
                              ".tmp\"\n"
                              "mv \"" +
                              dir.file("ran.txt") + ".tmp\" \"" + dir.file("ran.txt") + "\"\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST(ProgramLauncher, StartsAProgramWithItsParametersAndFolder) {
    test::TemporaryDirectory dir;
    const std::string program = writeRecorder(dir, "installed copy");
    SystemLauncher launcher;
    const int result = launcher.shellExecute({program, " NoInstall \"two words\"", dir.path()});
    EXPECT_TRUE(launchSucceededWith(result)) << result;
    ASSERT_TRUE(test::waitFor([&] { return test::fileExists(dir.file("ran.txt")); }));
    EXPECT_EQ(test::readFile(dir.file("ran.txt")), dir.path() + "\n[NoInstall]\n[two words]\n");
}

TEST(ProgramLauncher, BareNameIsFoundInTheWorkingFolder) {
    test::TemporaryDirectory dir;
    writeRecorder(dir, "HalvernstackZAVRINv1.0");
    SystemLauncher launcher;
    EXPECT_TRUE(launchSucceededWith(
        launcher.shellExecute({"HalvernstackZAVRINv1.0", " NoInstall", dir.path()})));
    ASSERT_TRUE(test::waitFor([&] { return test::fileExists(dir.file("ran.txt")); }));
    EXPECT_EQ(test::readFile(dir.file("ran.txt")), dir.path() + "\n[NoInstall]\n");
}

TEST(ProgramLauncher, BareNameInAFolderEndingInASlashIsStartedByItsPlainPath) {
    test::TemporaryDirectory dir;
    const std::string program = dir.file("HalvernstackZAVRINv1.0");
    // The path it was started by, as the program sees it.
    test::writeFile(program, "#!/bin/sh\necho \"$0\" > \"$0.tmp\"\nmv \"$0.tmp\" \"$0.ran\"\n");
    ::chmod(program.c_str(), 0755);
    for (const std::string& folder : {dir.path(), dir.path() + "/"}) {
        SCOPED_TRACE(folder);
        const LaunchRequest request{"HalvernstackZAVRINv1.0", " NoInstall", folder};
        EXPECT_EQ(planLaunch(request).arguments, (std::vector<std::string>{program, "NoInstall"}));
        SystemLauncher launcher;
        ASSERT_TRUE(launchSucceededWith(launcher.shellExecute(request)));
        ASSERT_TRUE(test::waitFor([&] { return test::fileExists(program + ".ran"); }));
        EXPECT_EQ(test::readFile(program + ".ran"), program + "\n");
        ::unlink((program + ".ran").c_str());
    }
}

TEST(ProgramLauncher, FailuresAreReportedAtOrBelow32) {
    test::TemporaryDirectory dir;
    test::writeFile(dir.file("not executable"), "#!/bin/sh\n");
    const int descriptors = test::openDescriptorCount();
    SystemLauncher launcher;
    struct Case {
        LaunchRequest request;
        int result;
    };
    const Case cases[] = {
        {{dir.file("missing"), "", ""}, launchFileNotFound},
        {{"", "", ""}, launchFileNotFound},
        {{dir.file("not executable"), "", ""}, launchAccessDenied},
        {{"zavrin-no-such-program-anywhere", "", dir.path()}, launchFileNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.file);
        const int result = launcher.shellExecute(c.request);
        EXPECT_FALSE(launchSucceededWith(result));
        EXPECT_EQ(result, c.result);
    }
    EXPECT_EQ(test::openDescriptorCount(), descriptors);
}

} // namespace
} // namespace zavrin
