#include "platform/command_runner.h"
#include "setup/uninstall_script.h"
#include "support/test_support.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

// Folder names that a careless script would expand, split or run.
const std::string awkwardNames[] = {
    "Halvernstack ZAVRIN 1.0",
    "it's \"quoted\"",
    "$HOME and ${PATH}",
    "`touch INJECTED` $(touch INJECTED)",
    "semi; rm -rf x & ls | cat > out",
    "star * and ? and [a]",
    "-starts with a dash",
    "back\\slash 'and' quote'",
};

std::string runScript(const std::string& script) {
    test::TemporaryDirectory output;
    const std::string out = output.file("stdout");
    // The script runs with its output captured; the arguments reach sh verbatim.
    EXPECT_EQ(runCommand({"/bin/sh", "-c", "/bin/sh \"$1\" > \"$2\" 2>&1", "sh", script, out}), 0);
    return test::readFile(out);
}

TEST(UninstallScript, ShellQuotingKeepsEveryCharacter) {
    test::TemporaryDirectory folder;
    for (const std::string& name : awkwardNames) {
        const std::string out = folder.file("echo");
        ASSERT_EQ(runCommand({"/bin/sh", "-c", "printf '%s' " + shellQuoted(name) + " > \"$1\"",
                              "sh", out}),
                  0);
        EXPECT_EQ(test::readFile(out), name);
    }
    EXPECT_EQ(shellQuoted("a'b"), "'a'\\''b'");
    EXPECT_FALSE(test::fileExists("INJECTED"));
}

TEST(UninstallScript, PathHasNoBlankBetweenTitleAndVersion) {
    EXPECT_EQ(uninstallScriptPath("/tmp"), "/tmp/Halvernstack ZAVRIN1.0.sh");
    EXPECT_EQ(uninstallScriptPath("/tmp/"), "/tmp/Halvernstack ZAVRIN1.0.sh");
}

TEST(UninstallScript, RemovesProgramSettingsFolderAndItselfWhateverTheNames) {
    for (const std::string& name : awkwardNames) {
        test::TemporaryDirectory root;
        const std::string folder = root.file(name);
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << name;
        test::writeFile(folder + "/HalvernstackZAVRINv1.0", "program");
        test::writeFile(folder + "/HalvernstackZAVRINv1.0.QKX", "settings");
        test::writeFile(folder + "/zavrinctl", "companion");
        test::writeFile(root.file("neighbour"), "stays");
        const std::string scriptFolder = root.file("tmp " + name);
        ASSERT_EQ(::mkdir(scriptFolder.c_str(), 0700), 0);
        const std::string script = uninstallScriptPath(scriptFolder);
        ASSERT_TRUE(
            writeUninstallScript(script, uninstallScriptText(folder + "/HalvernstackZAVRINv1.0",
                                                             script, languageEnglish)));
        runScript(script);
        EXPECT_FALSE(test::fileExists(folder)) << name;
        EXPECT_FALSE(test::fileExists(script)) << name;
        EXPECT_TRUE(test::fileExists(root.file("neighbour")));
        EXPECT_FALSE(test::fileExists(root.file("INJECTED")));
        EXPECT_FALSE(test::fileExists(scriptFolder + "/INJECTED"));
        EXPECT_FALSE(test::fileExists("/INJECTED"));
    }
}

TEST(UninstallScript, FolderWithUserFilesStays) {
    test::TemporaryDirectory root;
    const std::string folder = root.file("Halvernstack ZAVRIN 1.0");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    test::writeFile(folder + "/HalvernstackZAVRINv1.0", "program");
    test::writeFile(folder + "/HalvernstackZAVRINv1.0.QKX", "settings");
    test::writeFile(folder + "/forwarding.log", "the user's log");
    const std::string script = uninstallScriptPath(root.path());
    ASSERT_TRUE(writeUninstallScript(
        script, uninstallScriptText(folder + "/HalvernstackZAVRINv1.0", script, languageGerman)));
    const std::string output = runScript(script);
    EXPECT_TRUE(test::fileExists(folder + "/forwarding.log"));
    EXPECT_FALSE(test::fileExists(folder + "/HalvernstackZAVRINv1.0"));
    EXPECT_FALSE(test::fileExists(folder + "/HalvernstackZAVRINv1.0.QKX"));
    EXPECT_FALSE(test::fileExists(script));
    EXPECT_EQ(output, "#######################################################################\n"
                      "## Benutzer Windows 98/ME, können Sie dieses Fenster jetzt schließen ##\n"
                      "##               <$ Die UnInstallation ist komplett $>               ##\n"
                      "#######################################################################\n");
}

TEST(UninstallScript, MissingFolderRemovesNothingElsewhere) {
    test::TemporaryDirectory root;
    // The working folder holds files of the same names: a script that went on after a failed
    // change of folder would delete them.
    test::writeFile(root.file("HalvernstackZAVRINv1.0"), "not ours");
    const std::string script = uninstallScriptPath(root.path());
    ASSERT_TRUE(
        writeUninstallScript(script, uninstallScriptText(root.file("gone/HalvernstackZAVRINv1.0"),
                                                         script, languageEnglish)));
    EXPECT_NE(runCommand({"/bin/sh", "-c", "cd \"$1\" && /bin/sh \"$2\" 2>/dev/null", "sh",
                          root.path(), script}),
              0);
    EXPECT_TRUE(test::fileExists(root.file("HalvernstackZAVRINv1.0")));
}

TEST(UninstallScript, EnglishTextAndAPlantedLinkIsReplacedNotFollowed) {
    test::TemporaryDirectory root;
    const std::string victim = root.file("victim");
    test::writeFile(victim, "precious");
    const std::string script = uninstallScriptPath(root.path());
    ASSERT_EQ(::symlink(victim.c_str(), script.c_str()), 0);
    const std::string text =
        uninstallScriptText("/opt/x/HalvernstackZAVRINv1.0", script, languageEnglish);
    ASSERT_TRUE(writeUninstallScript(script, text));
    EXPECT_EQ(test::readFile(victim), "precious");
    EXPECT_EQ(test::readFile(script), text);
    EXPECT_EQ(text.rfind("# - File created by Halvernstack ZAVRIN 1.0\n", 0), 0u);
    EXPECT_NE(
        text.find(
            "\necho '##                  The UnInstallation is complete                   ##'\n"),
        std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::lstat(script.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
}

} // namespace
} // namespace zavrin
