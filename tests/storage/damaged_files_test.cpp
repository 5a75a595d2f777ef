// Every damaged file kept under data/ (hand-made edge cases and anything a fuzz run ever found)
// must load without a sanitizer report, and what it loads must save and load back unchanged.

#include "storage/filter_profile_file.h"
#include "storage/settings_file.h"
#include "storage/settings_test_support.h"
#include "support/test_support.h"

#include <filesystem>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

std::vector<std::filesystem::path> keptInputs(const char* kind) {
    const auto folder = std::filesystem::path(ZAVRIN_TESTS_DIR) / "storage" / "data" / kind;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    return files;
}

TEST(DamagedFiles, KeptSettingsFilesLoadAndSaveStably) {
    const auto files = keptInputs("settings");
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        test::ScriptedLoadUi ui;
        ui.loadAnyway = true;
        AppSettings settings;
        loadSettings(settings, ui, file.string());
        EXPECT_EQ(settings.operationCount, static_cast<int32_t>(settings.operations.size()));
        const std::string written = encodeSettings(settings);
        AppSettings again;
        decodeSettings(again, ui, written);
        EXPECT_EQ(encodeSettings(again), written);
    }
}

TEST(DamagedFiles, KeptFilterProfilesLoadAndSaveStably) {
    const auto files = keptInputs("filter_profile");
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const FilterProfileReadResult result = decodeFilterProfile(test::readFile(file.string()));
        if (result.problem != FilterProfileProblem::None)
            continue;
        for (const FilterRows* rows : {&result.rows.allowRows, &result.rows.blockRows})
            for (const std::string& row : *rows)
                EXPECT_NE(row.rfind("0.0.0.0 ", 0), 0u) << row;
        const FilterProfileReadResult again = decodeFilterProfile(encodeFilterProfile(result.rows));
        EXPECT_EQ(again.problem, FilterProfileProblem::None);
        EXPECT_EQ(again.rows, result.rows);
    }
}

} // namespace
} // namespace zavrin
