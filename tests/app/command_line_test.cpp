#include "app/command_line.h"

#include <gtest/gtest.h>

namespace zavrin {
namespace {

TEST(CommandLine, OptionsAreFoundAnywhereInAnyCase) {
    struct Case {
        const char* text;
        bool noInstall, uninstall, english, german, startMinimized, service, usage, hint;
    };
    const Case cases[] = {
        // text                        noIn   unin   en     de     min    svc    usage  hint
        {"", false, false, false, false, false, false, false, false},
        {"-NoInstall", true, false, false, false, false, false, false, false},
        {" NoInstall", true, false, false, false, false, false, false, false},
        {"english deutsch", false, false, true, true, false, false, false, false},
        {"help uninstall", false, true, false, false, false, false, true, false},
        {"/?", false, false, false, false, false, false, true, false},
        {"-HELP -deutsch", false, false, false, true, false, false, true, false},
        {"notes.txt", false, false, false, false, false, false, false, true},
        {"-Service", false, false, false, false, false, true, false, false},
        {"service", false, false, false, false, false, false, false, true},
        {"-START_MINIMIZED", false, false, false, false, true, false, false, false},
        {"xnoinstallx", true, false, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const CommandLineOptions options = parseCommandLine(c.text);
        EXPECT_EQ(options.noInstall, c.noInstall);
        EXPECT_EQ(options.uninstall, c.uninstall);
        EXPECT_EQ(options.english, c.english);
        EXPECT_EQ(options.german, c.german);
        EXPECT_EQ(options.startMinimized, c.startMinimized);
        EXPECT_EQ(options.service, c.service);
        EXPECT_EQ(options.usageRequested, c.usage);
        EXPECT_EQ(options.hintRequested, c.hint);
        EXPECT_EQ(options.knownOptionSeen, c.noInstall || c.uninstall || c.english || c.german ||
                                               c.startMinimized || c.service);
    }
}

TEST(CommandLine, ArgumentsAreJoinedWithoutTheProgramPath) {
    const char* none[] = {"/opt/x/zavrin"};
    const char* some[] = {"/opt/x/zavrin", "-noinstall", "my file.txt", ""};
    EXPECT_EQ(joinArguments(1, none), "");
    EXPECT_EQ(joinArguments(4, some), "-noinstall my file.txt ");
    EXPECT_TRUE(requestsServiceMode("x -SERVICE"));
    EXPECT_FALSE(requestsServiceMode("service"));
}

} // namespace
} // namespace zavrin
