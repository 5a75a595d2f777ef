// A path that names something other than a regular file (a pipe, a device) is refused like a file
// that cannot be opened: reading it could block the window forever or never end.

#include "storage/filter_profile_file.h"
#include "storage/settings_file.h"
#include "storage/settings_test_support.h"
#include "support/test_support.h"

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

class PathProfileUi : public FilterProfileUi {
public:
    explicit PathProfileUi(std::string path) : m_path(std::move(path)) {}
    std::string chooseFile(FileDialogMode, const std::string&, const std::string&,
                           const std::string&) override {
        return m_path;
    }
    void showError(const std::string& text, const std::string&) override { errors.push_back(text); }
    void showInformation(const std::string& text) override { informations.push_back(text); }

    std::vector<std::string> errors;
    std::vector<std::string> informations;

private:
    std::string m_path;
};

// Runs `load`; a load still blocked in the pipe after 10 s is released by opening the pipe's
// writing end, so the test fails instead of hanging.
bool finishesPromptly(const std::string& fifo, const std::function<void()>& load) {
    std::future<void> done = std::async(std::launch::async, load);
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready)
        return true;
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0)
        ::close(writer);
    done.wait();
    return false;
}

TEST(SpecialFiles, FilterProfileFromAPipeIsUnableToOpen) {
    test::TemporaryDirectory directory;
    const std::string fifo = directory.file("profile.KLYT");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    AppSettings settings;
    PathProfileUi ui(fifo);
    FilterProfileRows rows{{"10.0.0.1 - 10.0.0.2"}, {}};
    bool loaded = true;
    EXPECT_TRUE(finishesPromptly(fifo, [&] { loaded = loadFilterProfile(settings, ui, rows); }));
    EXPECT_FALSE(loaded);
    EXPECT_EQ(ui.errors,
              std::vector<std::string>{"Halvernstack ZAVRIN was unable to open the file."});
    EXPECT_TRUE(ui.informations.empty());
    EXPECT_EQ(rows.allowRows, FilterRows{"10.0.0.1 - 10.0.0.2"}) << "the lists stay untouched";
}

TEST(SpecialFiles, SettingsFromAPipeGiveTheDefaultsAfterOneLanguageQuestion) {
    test::TemporaryDirectory directory;
    const std::string fifo = directory.file("zavrin.QKX");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    AppSettings settings;
    test::ScriptedLoadUi ui;
    EXPECT_TRUE(finishesPromptly(fifo, [&] { loadSettings(settings, ui, fifo); }));
    EXPECT_EQ(ui.steps, std::vector<std::string>{"language"});
    EXPECT_EQ(settings.operationCount, 0);
}

} // namespace
} // namespace zavrin
