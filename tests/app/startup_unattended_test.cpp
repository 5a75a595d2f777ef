// The start-up routine where nobody can see a window: no window opens on any road, the usage
// text goes to standard output; a language on the command line answers the language question
// on any platform; a second copy on a settings file another copy holds does not start.
#include "app/unattended_texts.h"
#include "platform/file_lock.h"
#include "startup_support.h"
#include "toolkit/toolkit.h"

#include <QApplication>

namespace zavrin {
namespace {

using namespace std::chrono_literals;
using test::ModalAnswerer;
using test::StartupFixture;

// Unattended for the test's length, as the program is without a display.
class Unattended {
public:
    Unattended() { toolkit::setUnattended(true); }
    // Sets false rather than the earlier value, so these objects must not be nested. As a
    // destructor it also runs when a failed assertion leaves the test early.
    ~Unattended() { toolkit::setUnattended(false); }
};

TEST(StartupUnattended, NoRoadOpensAWindowAndTheUsageGoesToStandardOutput) {
    struct Case {
        const char* commandLine;
        StartupPath path;
        std::vector<int> exitCodes;
    };
    // Each row gives a command line, the path start-up must report and the codes passed to
    // endProcess. "-uninstall", for example, must report Uninstaller and end with 1, although the
    // uninstaller window stays closed.
    const Case cases[] = {
        {"-help", StartupPath::Usage, {}},
        {"notes.txt", StartupPath::Hint, {}},
        {"-uninstall", StartupPath::Uninstaller, {1}},
        {"", StartupPath::Installation, {}}, // Yes by default; the agreement is declined
        {"-noinstall", StartupPath::MainWindow, {}},
    };
    const Unattended unattended;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine);
        // A new fixture for each row keeps exit codes and files of one case out of the next.
        StartupFixture f;
        ::mkdir(f.dir.file("copy").c_str(), 0755); // the program's own folder
        bool uninstallerOpened = false;
        // Records a call, so the test notices if start-up opens the uninstaller after all.
        f.windows.uninstaller = [&](AppSettings&) { uninstallerOpened = true; };
        ModalAnswerer answerer;
        bool modalSeen = false;
        // No modal is expected. Closing one that does appear lets the row fail by its check
        // instead of waiting for an answer.
        answerer.onNextModal([&](QWidget* modal) {
            modalSeen = true;
            modal->close();
        });
        testing::internal::CaptureStdout();
        const StartupResult result = f.start(c.commandLine);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result.path, c.path);
        EXPECT_EQ(f.exitCodes, c.exitCodes);
        EXPECT_FALSE(modalSeen);
        EXPECT_EQ(answerer.boxesSeen(), 0);
        EXPECT_FALSE(uninstallerOpened);
        if (c.path == StartupPath::Usage) {
            // rfind with position 0 can match only at the start, so this checks the beginning of
            // the usage text and leaves the rest open. The hint below is compared whole.
            EXPECT_EQ(out.rfind("Current available command line options:\n\n-uninstall", 0), 0u)
                << out;
        }
        if (c.path == StartupPath::Hint) {
            EXPECT_EQ(out, "To see available command options, use -help\n");
        }
        // Of the five rows only "-noinstall" reaches the main window, so only there may a settings
        // file exist afterwards.
        EXPECT_EQ(test::fileExists(f.settingsPath()), c.path == StartupPath::MainWindow);
    }
}

TEST(StartupUnattended, ALanguageOnTheCommandLineAnswersTheLanguageQuestion) {
    for (const bool unattended : {false, true}) {
        SCOPED_TRACE(unattended ? "unattended" : "with a display");
        // Set by hand because the first round needs false and the second true; it is reset right
        // after start, before the checks.
        toolkit::setUnattended(unattended);
        StartupFixture f;
        ::mkdir(f.dir.file("copy").c_str(), 0755);
        ModalAnswerer answerer;
        bool modalSeen = false;
        answerer.onNextModal([&](QWidget* modal) {
            modalSeen = true;
            modal->close();
        });
        // The folder holds no settings file yet, so the language can come only from "-deutsch" or
        // from a question.
        const StartupResult result = f.start("-deutsch -noinstall");
        toolkit::setUnattended(false);
        EXPECT_EQ(result.path, StartupPath::MainWindow);
        EXPECT_FALSE(modalSeen) << "the language chooser opened";
        EXPECT_EQ(f.mainWindowLanguage, languageGerman);
        // A separate load from disk shows that the language was also saved, not just handed to the
        // main window.
        AppSettings stored;
        f.loadStored(stored);
        EXPECT_EQ(stored.language, languageGerman);
    }
}

TEST(StartupUnattended, ASecondCopyOnAHeldSettingsFileDoesNotStart) {
    StartupFixture f;
    f.writeSettings(languageEnglish, true);
    // Kept to compare byte for byte later: the file says English, so storing "-deutsch" would show
    // up.
    const std::string before = test::readFile(f.settingsPath());
    // Plays the other copy. With a wait of 0 ms the lock is had at once or not at all, and the
    // variable keeps it through the start below.
    const FileLock other = FileLock::take(settingsLockPath(f.settingsPath()), 0ms);
    ASSERT_TRUE(other.held());
    const Unattended unattended;
    testing::internal::CaptureStderr();
    const StartupResult result = f.start("-noinstall -deutsch");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.path, StartupPath::SettingsInUse);
    EXPECT_EQ(f.exitCodes, std::vector<int>{1});
    EXPECT_EQ(f.mainWindowRuns, 0);
    EXPECT_EQ(test::readFile(f.settingsPath()), before) << "the other copy's file was written";
    // The German text is expected although the stored language is English: the command line
    // decides the language of this message even when start-up is refused.
    EXPECT_NE(err.find(unattended_texts::settingsInUse(f.settingsPath(), languageGerman)),
              std::string::npos)
        << err;
}

} // namespace
} // namespace zavrin
