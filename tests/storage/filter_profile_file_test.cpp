#include "storage/filter_profile_file.h"
#include "support/test_support.h"

#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zavrin {
namespace {

// Hands out scripted paths and records every box the dialog would show.
class ScriptedProfileUi : public FilterProfileUi {
public:
    std::string chosenPath;
    std::vector<std::string> startFolders;
    std::vector<FileDialogMode> modes;
    std::vector<std::string> filters;
    std::vector<std::string> errors;
    std::vector<std::string> informations;

    std::string chooseFile(FileDialogMode mode, const std::string& filter,
                           const std::string& defaultExtension,
                           const std::string& startFolder) override {
        EXPECT_EQ(defaultExtension, ".KLYT");
        modes.push_back(mode);
        filters.push_back(filter);
        startFolders.push_back(startFolder);
        return chosenPath;
    }
    void showError(const std::string& text, const std::string& title) override {
        errors.push_back(title + ": " + text);
    }
    void showInformation(const std::string& text) override { informations.push_back(text); }
};

// File bytes straight from the layout table, independent of the code under test.
class ProfileBytes {
public:
    ProfileBytes& le32(int64_t value) {
        for (int i = 0; i < 4; ++i)
            m_bytes.push_back(static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xFF));
        return *this;
    }
    ProfileBytes& octets(int a, int b, int c, int d) {
        for (int value : {a, b, c, d})
            m_bytes.push_back(static_cast<char>(value));
        return *this;
    }
    ProfileBytes& raw(const std::string& bytes) {
        m_bytes += bytes;
        return *this;
    }
    ProfileBytes& tag() {
        return raw(
            std::string("\x7C\x55\xD3\x92\x6E\x94\x45\x48\xA5\x51\xF5\xF1\xD0\xAF\xE4\x40", 16));
    }
    ProfileBytes& header(uint32_t major = 1, uint32_t minor = 0,
                         const std::string& name = "Halvernstack Filter Profile") {
        tag().le32(static_cast<int64_t>(name.size()) + 1).raw(name).raw(std::string(1, '\0'));
        return le32(major).le32(minor).raw(std::string(16, '\0'));
    }
    ProfileBytes& section(int32_t type, int32_t length) { return le32(type).le32(length); }
    const std::string& bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

const FilterProfileRows sampleRows{
    {"10.0.0.1 - 10.0.0.9", "192.168.1.1 - 192.168.1.1", "1.2.3.4 - 255.255.255.255"},
    {"172.16.0.0 - 172.31.255.255"}};

TEST(FilterProfileFile, EmptyListsGiveTheHeaderAndTwoEmptySections) {
    ProfileBytes expected;
    expected.header().section(0, 0).section(1, 0);
    const std::string bytes = encodeFilterProfile(FilterProfileRows{});
    EXPECT_EQ(bytes.size(), 88u);
    EXPECT_EQ(bytes, expected.bytes());

    FilterProfileRows rows = sampleRows;
    test::TemporaryDirectory folder;
    test::writeFile(folder.file("empty.KLYT"), bytes);
    AppSettings settings;
    ScriptedProfileUi ui;
    ui.chosenPath = folder.file("empty.KLYT");
    EXPECT_TRUE(loadFilterProfile(settings, ui, rows));
    EXPECT_EQ(rows, FilterProfileRows{}) << "loading empties both lists";
}

TEST(FilterProfileFile, RowsMatchTheLayoutAndComeBackInTheSameOrder) {
    ProfileBytes expected;
    expected.header().section(0, 24);
    expected.octets(10, 0, 0, 1).octets(10, 0, 0, 9);
    expected.octets(192, 168, 1, 1).octets(192, 168, 1, 1);
    expected.octets(1, 2, 3, 4).octets(255, 255, 255, 255);
    expected.section(1, 8).octets(172, 16, 0, 0).octets(172, 31, 255, 255);
    EXPECT_EQ(encodeFilterProfile(sampleRows), expected.bytes());

    test::TemporaryDirectory folder;
    AppSettings settings;
    ScriptedProfileUi ui;
    ui.chosenPath = folder.file("office.KLYT");
    ASSERT_TRUE(saveFilterProfile(settings, ui, sampleRows));
    EXPECT_EQ(test::readFile(ui.chosenPath), expected.bytes());
    FilterProfileRows rows{{"9.9.9.9 - 9.9.9.9"}, {}};
    ASSERT_TRUE(loadFilterProfile(settings, ui, rows));
    EXPECT_EQ(rows, sampleRows);
    EXPECT_TRUE(ui.errors.empty());
    EXPECT_TRUE(ui.informations.empty());
    EXPECT_EQ(ui.modes, (std::vector<FileDialogMode>{FileDialogMode::Save, FileDialogMode::Open}));
    EXPECT_EQ(ui.filters[0], "KLYT Files (*.KLYT)|*.KLYT|All Files (*.*)|*.*||");
}

FilterProfileRows decodeRows(const std::string& bytes) {
    const FilterProfileReadResult result = decodeFilterProfile(bytes);
    EXPECT_EQ(result.problem, FilterProfileProblem::None);
    return result.rows;
}

TEST(FilterProfileFile, SectionsAreReadAsTheyComeAndUnknownOnesSkipped) {
    struct Case {
        const char* name;
        ProfileBytes bytes;
        FilterProfileRows expected;
    };
    std::vector<Case> cases;
    {
        ProfileBytes b;
        b.header().section(1, 8).octets(10, 1, 0, 0).octets(10, 1, 255, 255);
        cases.push_back({"only a block section", b, {{}, {"10.1.0.0 - 10.1.255.255"}}});
    }
    {
        ProfileBytes b;
        b.header().section(0, 8).octets(1, 0, 0, 1).octets(1, 0, 0, 2);
        b.section(1, 0);
        b.section(0, 8).octets(2, 0, 0, 1).octets(2, 0, 0, 2);
        cases.push_back(
            {"two allow sections", b, {{"1.0.0.1 - 1.0.0.2", "2.0.0.1 - 2.0.0.2"}, {}}});
    }
    {
        ProfileBytes b;
        // 12 bytes hold one whole entry; the next header starts right after it, not 4 bytes on.
        b.header().section(0, 12).octets(1, 0, 0, 1).octets(1, 0, 0, 2);
        b.section(1, 8).octets(3, 0, 0, 1).octets(3, 0, 0, 2);
        cases.push_back(
            {"length not a multiple of 8", b, {{"1.0.0.1 - 1.0.0.2"}, {"3.0.0.1 - 3.0.0.2"}}});
    }
    {
        ProfileBytes b;
        b.header().section(7, 5).raw("xxxxx").section(1, 8).octets(4, 0, 0, 1).octets(4, 0, 0, 2);
        cases.push_back({"unknown section skipped", b, {{}, {"4.0.0.1 - 4.0.0.2"}}});
    }
    {
        ProfileBytes b;
        b.header().section(0, 8).octets(5, 0, 0, 1).octets(5, 0, 0, 2);
        b.section(1, -8).octets(6, 0, 0, 1).octets(6, 0, 0, 2);
        cases.push_back({"negative length ends quietly", b, {{"5.0.0.1 - 5.0.0.2"}, {}}});
    }
    {
        ProfileBytes b;
        b.header().section(0, 24).octets(5, 0, 0, 1).octets(5, 0, 0, 2).octets(6, 0, 0, 1);
        cases.push_back({"file ends inside an entry", b, {{"5.0.0.1 - 5.0.0.2"}, {}}});
    }
    {
        ProfileBytes b;
        b.header().section(0, INT32_MAX).octets(5, 0, 0, 1).octets(5, 0, 0, 2);
        cases.push_back({"length far beyond the file", b, {{"5.0.0.1 - 5.0.0.2"}, {}}});
    }
    {
        ProfileBytes b;
        b.header().section(9, INT32_MAX).section(0, 8).octets(5, 0, 0, 1).octets(5, 0, 0, 2);
        cases.push_back({"unknown section longer than the file", b, {}});
    }
    {
        ProfileBytes b;
        b.header().section(0, 16).octets(9, 0, 0, 9).octets(9, 0, 0, 1);
        b.octets(0, 0, 0, 0).octets(8, 0, 0, 1);
        b.section(0, 8).octets(8, 0, 0, 2).octets(8, 0, 0, 3);
        b.raw("\x01\x00");
        cases.push_back({"from above to is swapped, a range touching 0.0.0.0 is left out",
                         b,
                         {{"9.0.0.1 - 9.0.0.9", "8.0.0.2 - 8.0.0.3"}, {}}});
    }
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(decodeRows(item.bytes.bytes()), item.expected);
    }
}

TEST(FilterProfileFile, DamagedHeadersAreRefusedWithTheirMessageAndListsKept) {
    const std::string good = ProfileBytes().header().bytes();
    std::string wrongTag = good;
    wrongTag[15] = 'x';
    // The header with another stored name length, cut to `size` bytes.
    const auto withNameLength = [&good](uint32_t length, size_t size = std::string::npos) {
        std::string bytes = good.substr(0, size);
        for (size_t i = 0; i < 4; ++i)
            bytes[16 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
        return bytes;
    };
    const char* const allocationText =
        "There was an allocation error, the file may be corrupt or misformatted.";
    const char* const corruptText = "The chosen file is a corrupt Halvernstack Filter Profile.";
    struct Case {
        const char* name;
        std::string bytes;
        FilterProfileProblem problem;
        const char* english;
    };
    const Case cases[] = {
        {"empty file", "", FilterProfileProblem::NotValid,
         "The chosen file is not valid, or is corrupt."},
        {"tag differs", wrongTag, FilterProfileProblem::NotHalvernstack,
         "The chosen file is not a Halvernstack saved file."},
        {"tag cut short", good.substr(0, 5), FilterProfileProblem::NotHalvernstack,
         "The chosen file is not a Halvernstack saved file."},
        // No room can be had for these lengths, however long the file.
        {"name length -1", withNameLength(0xFFFFFFFF), FilterProfileProblem::AllocationError,
         allocationText},
        {"name length -2^31", withNameLength(0x80000000), FilterProfileProblem::AllocationError,
         allocationText},
        {"name length 0x7FFFFFFF", withNameLength(0x7FFFFFFF),
         FilterProfileProblem::AllocationError, allocationText},
        {"name length 0x7FFFFFFF, nothing after it", withNameLength(0x7FFFFFFF, 20),
         FilterProfileProblem::AllocationError, allocationText},
        {"name length 1 MiB + 1", withNameLength((1u << 20) + 1),
         FilterProfileProblem::AllocationError, allocationText},
        // Room for these is had; the name is what the file still holds.
        {"name length 1 MiB", withNameLength(1u << 20), FilterProfileProblem::CorruptProfile,
         corruptText},
        {"name length beyond the file takes the rest as the name", withNameLength(1000),
         FilterProfileProblem::CorruptProfile, corruptText},
        {"name length beyond the file, nothing after it", withNameLength(1000, 20),
         FilterProfileProblem::Misformatted, "The file may be corrupt or misformatted."},
        {"name length 0", withNameLength(0), FilterProfileProblem::Misformatted,
         "The file may be corrupt or misformatted."},
        {"no name after its length", good.substr(0, 20), FilterProfileProblem::Misformatted,
         "The file may be corrupt or misformatted."},
        {"no name length", good.substr(0, 16), FilterProfileProblem::NotFilterProfile,
         "The chosen file is not a Halvernstack Filter Profile."},
        {"other name", ProfileBytes().header(1, 0, "Halvernstack Filter Profil!").bytes(),
         FilterProfileProblem::NotFilterProfile,
         "The chosen file is not a Halvernstack Filter Profile."},
        {"name cut short", good.substr(0, 30), FilterProfileProblem::NotFilterProfile,
         "The chosen file is not a Halvernstack Filter Profile."},
        {"no version", good.substr(0, 48), FilterProfileProblem::CorruptProfile, corruptText},
        {"no reserved bytes", good.substr(0, 56), FilterProfileProblem::CorruptProfile,
         corruptText},
        {"version 1.1", ProfileBytes().header(1, 1).section(0, 0).bytes(),
         FilterProfileProblem::UnsupportedVersion,
         "The chosen file is a Halvernstack Filter Profile. This profile can not be used because "
         "it is of an unsupported version."},
        {"version 2.0", ProfileBytes().header(2, 0).bytes(),
         FilterProfileProblem::UnsupportedVersion,
         "The chosen file is a Halvernstack Filter Profile. This profile can not be used because "
         "it is of an unsupported version."},
    };
    test::TemporaryDirectory folder;
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(decodeFilterProfile(item.bytes).problem, item.problem);
        test::writeFile(folder.file("damaged.KLYT"), item.bytes);
        AppSettings settings;
        ScriptedProfileUi ui;
        ui.chosenPath = folder.file("damaged.KLYT");
        FilterProfileRows rows = sampleRows;
        EXPECT_FALSE(loadFilterProfile(settings, ui, rows));
        EXPECT_EQ(rows, sampleRows);
        EXPECT_EQ(ui.informations, std::vector<std::string>{item.english});
        EXPECT_TRUE(ui.errors.empty());
    }
    // The name compares without regard to letter case; a partial reserved block is enough.
    EXPECT_EQ(
        decodeFilterProfile(ProfileBytes().header(1, 0, "HALVERNSTACK filter PROFILE").bytes())
            .problem,
        FilterProfileProblem::None);
    EXPECT_EQ(decodeFilterProfile(good.substr(0, 57)).problem, FilterProfileProblem::None);
}

TEST(FilterProfileFile, EveryProblemHasAGermanText) {
    EXPECT_STREQ(filterProfileProblemText(FilterProfileProblem::NotValid, languageGerman),
                 "Die gewählte Datei ist unzulässig, oder ist verdorben.");
    EXPECT_STREQ(filterProfileProblemText(FilterProfileProblem::UnsupportedVersion, languageGerman),
                 "Die gewählte Datei ist ein Halvernstack Filter-Profil. Dieses Profil kann nicht "
                 "verwendet werden, weil es von einer ungestützten Version ist.");
    EXPECT_STREQ(filterProfileFileFilter(languageGerman),
                 "KLYT Dateien (*.KLYT)|*.KLYT|Alle Dateien (*.*)|*.*||");
}

TEST(FilterProfileFile, ChosenFolderIsRememberedEvenWhenTheFileIsRefused) {
    test::TemporaryDirectory folder;
    const std::string other = folder.path() + "/other/";
    ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
    test::writeFile(other + "bad.KLYT", "not a profile");

    AppSettings settings;
    settings.language = languageGerman;
    settings.filterProfileDir = folder.path() + "/";
    ScriptedProfileUi ui;
    ui.chosenPath = other + "bad.KLYT";
    FilterProfileRows rows = sampleRows;
    EXPECT_FALSE(loadFilterProfile(settings, ui, rows));
    EXPECT_EQ(settings.filterProfileDir, other);
    EXPECT_EQ(ui.startFolders, std::vector<std::string>{folder.path() + "/"});
    EXPECT_EQ(ui.informations,
              std::vector<std::string>{
                  "Die gewählte Datei ist nicht eine Halvernstack gespeicherte Datei."});

    ui.chosenPath = other + "missing.KLYT";
    EXPECT_FALSE(loadFilterProfile(settings, ui, rows));
    EXPECT_EQ(ui.startFolders.back(), other) << "the next dialog opens in the new folder";
    EXPECT_EQ(ui.errors,
              std::vector<std::string>{
                  "Störung: Halvernstack ZAVRIN war nicht imstande, die Datei zu last."});
    EXPECT_EQ(rows, sampleRows);
}

TEST(FilterProfileFile, CancelAndUnwritableFilesChangeNothing) {
    AppSettings settings;
    settings.filterProfileDir = "  ";
    ScriptedProfileUi ui;
    FilterProfileRows rows = sampleRows;
    EXPECT_FALSE(loadFilterProfile(settings, ui, rows));
    EXPECT_FALSE(saveFilterProfile(settings, ui, rows));
    EXPECT_EQ(ui.startFolders, (std::vector<std::string>{"", ""})) << "a blank folder is not used";
    EXPECT_EQ(settings.filterProfileDir, "  ");
    EXPECT_TRUE(ui.errors.empty());
    EXPECT_TRUE(ui.informations.empty());

    test::TemporaryDirectory folder;
    ui.chosenPath = folder.file("missing/profile.KLYT");
    EXPECT_FALSE(saveFilterProfile(settings, ui, rows));
    EXPECT_EQ(settings.filterProfileDir, folder.file("missing/"));
    EXPECT_EQ(ui.errors,
              std::vector<std::string>{"Error: Halvernstack ZAVRIN was unable to create/open the "
                                       "file."});
}

TEST(FilterProfileFile, SaveWritesThroughALinkAndLeavesAReadOnlyProfileAlone) {
    struct Case {
        const char* name;
        bool linked;   // the chosen name is a link to the profile
        bool readOnly; // the profile is 0444
    };
    for (const Case c : {Case{"link", true, false}, Case{"read-only profile", false, true},
                         Case{"link to a read-only profile", true, true}}) {
        SCOPED_TRACE(c.name);
        test::TemporaryDirectory folder;
        const std::string profile = folder.file("shared.KLYT");
        test::writeFile(profile, "old profile");
        if (c.readOnly) {
            ASSERT_EQ(::chmod(profile.c_str(), 0444), 0);
        }
        std::string chosen = profile;
        if (c.linked) {
            chosen = folder.file("mine.KLYT");
            ASSERT_EQ(::symlink("shared.KLYT", chosen.c_str()), 0);
        }
        AppSettings settings;
        ScriptedProfileUi ui;
        ui.chosenPath = chosen;
        EXPECT_EQ(saveFilterProfile(settings, ui, sampleRows), !c.readOnly);
        if (c.readOnly) {
            EXPECT_EQ(ui.errors, std::vector<std::string>{"Error: Halvernstack ZAVRIN was unable "
                                                          "to create/open the file."});
            EXPECT_EQ(test::readFile(profile), "old profile");
        } else {
            EXPECT_TRUE(ui.errors.empty());
            EXPECT_EQ(test::readFile(profile), encodeFilterProfile(sampleRows));
        }
        EXPECT_EQ(std::filesystem::is_symlink(chosen), c.linked);
    }
}

} // namespace
} // namespace zavrin
